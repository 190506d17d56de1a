#include "live/LiveIndex.h"

#include "ScanTrace.h"
#include "mount/MountTableCache.h"
#include "provider/IndexBuild.h"

#include <limits>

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
                                            FollowChanges follow, WalkOutcome& outcome, size_t batchLimit,
                                            size_t maxWatches) {
    std::shared_ptr<LiveIndex> live(new LiveIndex(query, threads));
    // Before anything is watched or walked: a root moved meanwhile is found at the next query.
    for (const ScanRoot& root : live->m_Build.scope.roots())
        live->m_RootIdentities.push_back(identifyPath(root.path.c_str()));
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
        notifier = wholeFileSystem ? makeFanotifyNotifier() : makeInotifyNotifier(maxWatches);
        if (!notifier)
            notifier = ChangeWatcher::bestNotifier(maxWatches);
    } else if (follow == FollowChanges::Fanotify)
        notifier = makeFanotifyNotifier();
    else if (follow == FollowChanges::Inotify)
        notifier = makeInotifyNotifier(maxWatches);
    // Watching starts before the walk: a change during the walk is either walked or reported.
    const IndexTime started = IndexTime::now();
    if (notifier)
        live->m_Watcher = ChangeWatcher::start(std::move(notifier), *live, batchLimit);
    live->m_Follow = follow;
    std::vector<std::string> unwatched = live->watchRoots(deadline, threads);
    // A scope with more directories than watches to give is followed by file-system marks
    // instead, where the process may place them: they cost a look at every change of the file
    // system, but leave nothing unfollowed.
    if (follow == FollowChanges::Best && live->m_Watcher && live->m_Watcher->shortOfWatches())
        if (std::unique_ptr<ChangeNotifier> marks = makeFanotifyNotifier()) {
            live->m_Watcher.reset();
            live->m_Watcher = ChangeWatcher::start(std::move(marks), *live, batchLimit);
            unwatched = live->watchRoots(deadline, threads);
        }
    live->warnOfRefusals();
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

std::vector<std::string> LiveIndex::watchRoots(const Deadline& deadline, unsigned threads) {
    std::vector<std::string> unwatched;
    if (m_Watcher)
        for (const ScanRoot& root : m_Build.scope.roots())
            for (const std::string& tree : m_Watcher->watch(m_State->realOf(root.path), deadline, threads))
                unwatched.push_back(m_State->givenOf(tree));
    return unwatched;
}

// Once per index: what it cannot follow is walked for every query that needs it, which a user
// who sees such queries slow down wants to know of, and why.
void LiveIndex::warnOfRefusals() {
    const std::string refusals = m_Watcher ? m_Watcher->takeRefusals() : std::string();
    if (refusals.empty() || m_Warned.exchange(true))
        return;
    Trace trace(scanTracer(), L"fsscan::LiveIndex::build()");
    trace.setLevel(TRACE_WARNING).pos(__FILE__, __LINE__)
        << "Following changes below " << allRoots().c_str() << ": " << refusals.c_str()
        << "; these are walked again for every query that needs them" << Trace::Modifier(0);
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
    traceBatch(batch);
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

namespace {

bool leadsToItsRealPath(const ScanRoot& root) {
    return root.realPath.empty() || realDirectory(root.path) == root.realPath;
}

} // namespace

LiveIndex::Proof LiveIndex::prove(const ScanScope& scope, const Deadline& deadline) {
    if (!m_Watcher)
        return m_Follow == FollowChanges::Off ? Proof::Aged : Proof::Walk;
    const std::vector<ScanRoot>& roots = m_Build.scope.roots();
    for (size_t r = 0; r < roots.size(); ++r) {
        const PathIdentity now = identifyPath(roots[r].path.c_str());
        if (now == m_RootIdentities[r] && now.exists && !leadsToItsRealPath(roots[r])) {
            // The same directory, reached through other links: the notifiers name what
            // changes by the path the index no longer has.
            traceProof("rebuilt: it is reached through other links than when it was walked", roots[r].path);
            return Proof::Rebuild;
        }
        if (now != m_RootIdentities[r]) {
            // A root that is not there is answered as a walk answers it, with its reason.
            traceProof(now.exists ? "rebuilt: it leads elsewhere than when it was walked"
                                  : "walks the query: it cannot be looked up",
                       roots[r].path);
            return now.exists ? Proof::Rebuild : Proof::Walk;
        }
    }
    if (!m_Watcher->barrier(deadline)) {
        if (deadline.passed())
            return Proof::TimedOut;
        traceProof(following() ? "walks the query: the changes queued before it were not read in time"
                               : "rebuilt: changes are followed no more");
        return following() ? Proof::Walk : Proof::Rebuild;
    }
    if (m_Watcher->rootPathChanged()) {
        traceProof("rebuilt: a name on the path to a root was renamed, deleted or made");
        return Proof::Rebuild;
    }
    // Only the stale trees are walked again; what cannot be followed is walked for this query.
    switch (refresh(scope, std::numeric_limits<int>::max(), deadline)) {
    case WalkOutcome::Completed:
        break;
    case WalkOutcome::TimedOut:
        return Proof::TimedOut;
    default:
        traceProof("walks the query: a stale tree could not be read again");
        return Proof::Walk;
    }
    std::string unwatched;
    {
        std::shared_lock<std::shared_mutex> lock(m_Lock);
        unwatched = m_State->unwatchedTreeOf(scope);
    }
    if (!unwatched.empty()) {
        traceProof("walks the query: it holds a tree that is not followed", unwatched);
        return Proof::Walk;
    }
    traceProof("answers as it is: every change queued before the query is applied");
    return Proof::Current;
}

std::string LiveIndex::allRoots() const {
    std::string roots;
    for (const std::string& root : m_RootPaths)
        roots += (roots.empty() ? "" : " ") + root;
    return roots;
}

void LiveIndex::traceProof(const char* what, const std::string& path) const {
    if (!scanTracer()->enabled(TRACE_PROGRESS))
        return;
    Trace trace(scanTracer(), L"fsscan::LiveIndex::prove()");
    trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
        << "Live index of " << allRoots().c_str() << ": " << what;
    if (!path.empty())
        trace << " (" << path.c_str() << ")";
    trace << Trace::Modifier(0);
}

void LiveIndex::traceBatch(const ChangeBatch& batch) const {
    if (!scanTracer()->enabled(TRACE_PROGRESS))
        return;
    constexpr size_t kTreesNamed = 8;
    Trace trace(scanTracer(), L"fsscan::LiveIndex::applyChanges()");
    trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
        << "Live index of " << allRoots().c_str() << ": a batch applied, of "
        << static_cast<unsigned long>(batch.entries.size()) << " changed entries, "
        << static_cast<unsigned long>(batch.staleTrees.size()) << " stale trees, "
        << static_cast<unsigned long>(batch.unwatchedTrees.size()) << " trees not followed";
    for (const auto* list : {&batch.staleTrees, &batch.unwatchedTrees}) {
        const char* kind = list == &batch.staleTrees ? "; stale (to read again): " : "; not followed: ";
        for (size_t i = 0; i < list->size() && i < kTreesNamed; ++i)
            trace << (i == 0 ? kind : ", ") << (*list)[i].c_str();
        if (list->size() > kTreesNamed)
            trace << " and " << static_cast<unsigned long>(list->size() - kTreesNamed) << " more";
    }
    trace << Trace::Modifier(0);
}

WalkOutcome LiveIndex::refresh(const ScanScope& scope, int maxDataAge, const Deadline& deadline) {
    std::lock_guard<std::mutex> update(m_Update);
    const std::vector<std::string> trees = m_State->treesToRefresh(scope, maxDataAge);
    if (trees.empty())
        return WalkOutcome::Completed;
    for (const std::string& tree : trees)
        traceProof("reads a tree again", tree);
    auto next = std::make_unique<LiveState>(*m_State);
    const WalkOutcome outcome = next->refresh(trees, following() ? m_Watcher.get() : nullptr, deadline);
    warnOfRefusals();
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
