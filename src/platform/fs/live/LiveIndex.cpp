#include "live/LiveIndex.h"

#include "mount/MountTableCache.h"
#include "provider/IndexBuild.h"

namespace fsscan {

namespace {

// What the changes that arrive before the walk has ended may cost, before there is an index to
// set them against; past it they are coarsened as a batch is.
constexpr size_t kEarlyBytes = 256 * 1024;

} // namespace

LiveIndex::LiveIndex(const FsQuery& query, unsigned threads) : m_PendingBudget(kEarlyBytes) {
    m_Build.prepare(query);
    m_Key = IndexKey::of(m_Build.scope);
    for (const ScanRoot& root : m_Build.scope.roots())
        m_RootPaths.push_back(root.path);
    m_State = std::make_unique<LiveState>(m_Build, m_RootPaths, threads);
}

LiveIndex::~LiveIndex() { m_Watcher.reset(); } // the thread stops before the state it writes goes

std::shared_ptr<LiveIndex> LiveIndex::build(const FsQuery& query, unsigned threads, const Deadline& deadline,
                                            FollowChanges follow, WalkOutcome& outcome, size_t batchLimit) {
    std::shared_ptr<LiveIndex> live(new LiveIndex(query, threads));
    std::unique_ptr<ChangeNotifier> notifier;
    if (follow == FollowChanges::Best) {
        // A file-system mark reports every change of the file system, so it pays where the scope
        // holds whole file systems; watches on a subtree cost nothing while the rest changes.
        const std::shared_ptr<const MountTable> mounts = currentMountTable();
        bool wholeFileSystem = false;
        for (const ScanRoot& root : live->m_Build.scope.roots())
            wholeFileSystem = wholeFileSystem ||
                              (root.recursive &&
                               mounts->mountAt(root.realPath.empty() ? root.path : root.realPath) != nullptr);
        notifier = wholeFileSystem ? makeFanotifyNotifier() : makeInotifyNotifier();
        if (!notifier)
            notifier = ChangeWatcher::bestNotifier();
    } else if (follow == FollowChanges::Fanotify)
        notifier = makeFanotifyNotifier();
    else if (follow == FollowChanges::Inotify)
        notifier = makeInotifyNotifier();
    // Watching starts before the walk: a change during the walk is either walked or reported.
    const IndexTime started = IndexTime::now();
    if (notifier)
        live->m_Watcher = ChangeWatcher::start(std::move(notifier), *live, batchLimit);
    std::vector<std::string> unwatched;
    if (live->m_Watcher)
        for (const ScanRoot& root : live->m_Build.scope.roots())
            for (const std::string& tree :
                 live->m_Watcher->watch(live->m_State->realOf(root.path), deadline, threads))
                unwatched.push_back(live->m_State->givenOf(tree));
    IndexBuildResult built = buildIndex(live->m_Build, threads, deadline);
    outcome = built.outcome;
    if (outcome != WalkOutcome::Completed)
        return nullptr;
    // No query reaches the index before it is returned: the early changes are applied in place.
    std::lock_guard<std::mutex> update(live->m_Update);
    std::unique_lock<std::shared_mutex> lock(live->m_Lock);
    live->m_State->start(std::move(built.index), started, unwatched);
    if (!live->m_Early.empty())
        live->m_State->apply(live->m_Early);
    live->m_Early.clear();
    live->m_PendingBudget.store(live->m_State->pendingBudget(), std::memory_order_relaxed);
    return live;
}

void LiveIndex::publish(std::unique_ptr<LiveState> next) {
    {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        m_State.swap(next);
    }
    m_PendingBudget.store(m_State->pendingBudget(), std::memory_order_relaxed);
} // the state before goes outside the lock

void LiveIndex::applyChanges(ChangeBatch& batch) {
    std::lock_guard<std::mutex> update(m_Update);
    for (std::vector<std::string>* list : {&batch.entries, &batch.staleTrees, &batch.unwatchedTrees})
        for (std::string& path : *list)
            path = m_State->givenOf(path);
    batch.normalise();
    if (!m_State->started()) {
        m_Early.append(std::move(batch));
        m_Early.coarsen(kEarlyBytes, m_RootPaths);
        return;
    }
    if (m_State->changesInPlace(batch)) {
        std::unique_lock<std::shared_mutex> lock(m_Lock);
        m_State->apply(batch);
        return;
    }
    auto next = std::make_unique<LiveState>(*m_State);
    next->apply(batch);
    publish(std::move(next));
}

WalkOutcome LiveIndex::refresh(const ScanScope& scope, int maxDataAge, const Deadline& deadline) {
    std::lock_guard<std::mutex> update(m_Update);
    const std::vector<std::string> trees = m_State->treesToRefresh(scope, maxDataAge);
    if (trees.empty())
        return WalkOutcome::Completed;
    auto next = std::make_unique<LiveState>(*m_State);
    const WalkOutcome outcome = next->refresh(trees, following() ? m_Watcher.get() : nullptr, deadline);
    publish(std::move(next)); // what was walked before a timeout holds
    return outcome;
}

std::shared_ptr<const Index> LiveIndex::snapshot() {
    const IndexTime asOf = currentAsOf(m_Build.scope);
    std::lock_guard<std::mutex> update(m_Update);
    if (!m_State->overlayEmpty()) {
        auto next = std::make_unique<LiveState>(*m_State);
        next->mergeOverlay();
        publish(std::move(next));
    }
    const std::shared_ptr<const Index>& built = m_State->built();
    return std::make_shared<const Index>(built->view(), built->key(), asOf, built);
}

bool LiveIndex::holdsRoots(const ScanScope& scope) const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->holdsRoots(scope);
}

IndexTime LiveIndex::currentAsOf(const ScanScope& scope) const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->currentAsOf(scope, following());
}

bool LiveIndex::search(const NameTest& names, const ScanScope& scope, const Deadline& deadline,
                       IndexMatchSink& sink, unsigned threads) const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->search(names, scope, deadline, sink, threads);
}

size_t LiveIndex::fileCount() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->built()->view().fileCount;
}

LiveIndex::Counters LiveIndex::counters() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->counters();
}

size_t LiveIndex::indexBytes() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->builtBytes();
}

size_t LiveIndex::liveBytes() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->overlayBytes() + m_State->treeBytes() + (m_Watcher ? m_Watcher->pendingBytes() : 0);
}

} // namespace fsscan
