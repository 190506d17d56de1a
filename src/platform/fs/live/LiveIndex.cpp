#include "live/LiveIndex.h"

#include "ParallelSlices.h"
#include "ScanTrace.h"
#include "base/HugePages.h"
#include "mount/MountTableCache.h"
#include "prepared/IndexBuild.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <system_error>

namespace fsscan {

LiveIndex::LiveIndex(const FsQuery& query, unsigned threads) : m_PendingBudget(0) {
    m_Build.prepare(query);
    m_Key = IndexKey::of(m_Build.scope);
    for (const ScanRoot& root : m_Build.scope.roots())
        m_RootPaths.push_back(root.path);
    m_State = std::make_unique<LiveState>(m_Build, m_RootPaths, threads);
}

LiveIndex::~LiveIndex() {
    m_GiveUp.store(true, std::memory_order_relaxed);
    if (m_Preparing.joinable())
        m_Preparing.join();
    m_Watcher.reset(); // the thread stops before the state it writes goes
}

std::shared_ptr<LiveIndex> LiveIndex::build(const FsQuery& query, unsigned threads, const Deadline& deadline,
                                            FollowChanges follow, WalkOutcome& outcome, size_t batchLimit,
                                            size_t maxWatches, WalkVisitor* answering) {
    std::shared_ptr<LiveIndex> live(new LiveIndex(query, threads));
    live->m_Follow = follow;
    live->m_Threads = threads;
    live->m_BatchLimit = batchLimit;
    live->m_MaxWatches = maxWatches;
    // Before anything is walked: a root moved meanwhile is found at the next query, a mount
    // changed meanwhile once the watches are placed, and a directory changed meanwhile by its
    // stamp, which the walk takes before it reads the directory.
    for (const ScanRoot& root : live->m_Build.scope.roots())
        live->m_RootIdentities.push_back(identifyPath(root.path.c_str()));
    std::vector<std::string> realRoots;
    for (const std::string& root : live->m_RootPaths)
        realRoots.push_back(live->m_State->realOf(root));
    std::vector<ChangeWatcher::MountPoint> mountsAtWalk;
    if (follow != FollowChanges::Off)
        mountsAtWalk = ChangeWatcher::mountPointsIn(realRoots);
    live->m_MountTableAtWalk = currentMountTable();
    const IndexTime started = IndexTime::now();
    live->m_Builder = std::make_unique<IndexBuilder>(live->m_Build.scope, threads);
    live->m_Builder->stampRoots();
    const Deadline::Clock::time_point walkStarted = Deadline::Clock::now();
    outcome = walkIntoIndex(live->m_Build, *live->m_Builder, answering, threads, deadline);
    if (outcome != WalkOutcome::Completed)
        return nullptr;
    live->m_WalkTook = Deadline::Clock::now() - walkStarted;
    // The query has its answer now; the rest is the index's own.
    LiveIndex* const raw = live.get();
    // A thread of its own, which ends with its work: a host that forks later (and whose child
    // starts threads) has no thread of the library's waiting about for more.
    try {
        live->m_Preparing =
            std::thread([raw, started, mountsAtWalk] { raw->prepare(started, mountsAtWalk); });
    } catch (const std::system_error&) {
        live->prepare(started, mountsAtWalk);
    }
    return live;
}

void LiveIndex::prepare(const IndexTime& started,
                        const std::vector<ChangeWatcher::MountPoint>& mountsAtWalk) {
    try {
        std::shared_ptr<const Index> index = m_Builder->finish(started, Deadline::whenSet(m_GiveUp));
        m_Builder.reset();
        if (!index) {
            reach(Stage::Failed);
            return;
        }
        {
            std::lock_guard<std::mutex> update(m_Update);
            std::unique_lock<std::shared_mutex> lock(m_Lock);
            m_State->start(index, started, {});
            m_PendingBudget.store(m_State->pendingBudget(), std::memory_order_relaxed);
        }
        if (m_Follow != FollowChanges::Off) {
            reach(Stage::Indexed);
            follow(*index, mountsAtWalk);
        }
        reach(m_GiveUp.load(std::memory_order_relaxed) ? Stage::Failed : Stage::Prepared);
        base::releaseFreedMemory(); // the build's, on every thread of the walk
    } catch (const std::exception&) {
        // Out of memory, most likely: what is there is not to be trusted, and queries walk.
        reach(Stage::Failed);
    }
}

std::unique_ptr<ChangeNotifier> LiveIndex::chooseNotifier(size_t directories) const {
    std::unique_ptr<ChangeNotifier> notifier;
    if (m_Follow == FollowChanges::Best) {
        // A file-system mark reports every change of the file system, so it pays where the scope
        // holds whole file systems, or more directories than watches may be placed; watches on a
        // subtree cost nothing while the rest changes.
        const std::shared_ptr<const MountTable> mounts = currentMountTable();
        bool wholeFileSystem = directories > m_MaxWatches;
        for (const ScanRoot& root : m_Build.scope.roots())
            wholeFileSystem = wholeFileSystem ||
                              (root.recursive &&
                               mounts->mountAt(root.realPath.empty() ? root.path : root.realPath) != nullptr);
        notifier = wholeFileSystem ? makeFanotifyNotifier() : makeInotifyNotifier(m_MaxWatches);
        if (!notifier)
            notifier = ChangeWatcher::bestNotifier(m_MaxWatches);
    } else if (m_Follow == FollowChanges::Fanotify) {
        notifier = makeFanotifyNotifier();
    } else if (m_Follow == FollowChanges::Inotify) {
        notifier = makeInotifyNotifier(m_MaxWatches);
    }
    return notifier;
}

// Following starts after the walk: what changed in a directory between its read and its watch
// moved the directory's stamp, and what changed in the mount table shows against the table
// before the walk; both are read again by the next query that needs them. A directory the walk
// did not read is looked at too (made readable meanwhile, it is walked), unless it is a mount
// point: the mount table tells what changes there, and one reached again through a bind mount is
// read at the path a walk meets first.
void LiveIndex::follow(const Index& index, const std::vector<ChangeWatcher::MountPoint>& mountsAtWalk) {
    const Deadline givenUp = Deadline::whenSet(m_GiveUp);
    const std::shared_ptr<const MountTable> mounts = currentMountTable();  // held while its mounts are read
    std::vector<std::vector<std::string>> directories(m_RootPaths.size()); // read, to be watched
    std::vector<std::vector<std::string>> stamped(m_RootPaths.size());     // all, to be looked at
    std::vector<std::vector<DirectoryStamp>> stamps(m_RootPaths.size());
    for (uint32_t r = 0; r < m_RootPaths.size(); ++r)
        index.forEachDirectory(r, [&](const std::string& path, const DirectoryStamp& stamp, bool read) {
            std::string real = m_State->realOf(path);
            if (read)
                directories[r].push_back(real);
            if (read || mounts->mountAt(real) == nullptr) {
                stamped[r].push_back(std::move(real));
                stamps[r].push_back(stamp);
            }
            return !givenUp.passed();
        });
    size_t directoryCount = 0;
    for (const auto& list : directories)
        directoryCount += list.size();
    auto watchAll = [&](std::unique_ptr<ChangeNotifier> notifier) {
        m_Watcher = ChangeWatcher::start(std::move(notifier), *this, m_BatchLimit);
        ChangeBatch placed;
        if (m_Watcher)
            for (size_t r = 0; r < m_RootPaths.size(); ++r)
                for (const std::string& tree : m_Watcher->watchWalked(m_State->realOf(m_RootPaths[r]),
                                                                      directories[r], givenUp, m_Threads))
                    placed.unwatchedTrees.push_back(tree);
        return placed;
    };
    ChangeBatch found = watchAll(chooseNotifier(directoryCount));
    // A scope with more directories than watches to give is followed by file-system marks
    // instead, where the process may place them: they cost a look at every change of the file
    // system, but leave nothing unfollowed.
    if (m_Follow == FollowChanges::Best && m_Watcher && m_Watcher->shortOfWatches())
        if (std::unique_ptr<ChangeNotifier> marks = makeFanotifyNotifier()) {
            m_Watcher.reset();
            found = watchAll(std::move(marks));
        }
    // Given up (the plug-in is unloaded): what was not watched in time is of no more use.
    if (!m_Watcher || givenUp.passed())
        return;
    found.staleTrees = m_Watcher->mountsChangedSince(mountsAtWalk);
    for (std::string& directory : unproven(stamped, stamps))
        found.staleTrees.push_back(std::move(directory));
    if (!found.empty())
        applyChanges(found);
    warnOfRefusals();
}

// Each directory looked at again after its watch: a stamp that is still the one the walk took
// (and settled before it, or the index would not keep it) proves that the entries the walk read
// are the ones there when the watch began to report.
std::vector<std::string> LiveIndex::unproven(const std::vector<std::vector<std::string>>& directories,
                                             const std::vector<std::vector<DirectoryStamp>>& stamps) const {
    constexpr size_t kDirectoriesPerSlice = 512;
    std::vector<std::pair<size_t, size_t>> slices;
    for (size_t r = 0; r < directories.size(); ++r)
        for (size_t from = 0; from < directories[r].size(); from += kDirectoriesPerSlice)
            slices.emplace_back(r, from);
    std::vector<std::vector<std::string>> found(slices.size());
    const Deadline givenUp = Deadline::whenSet(m_GiveUp);
    shareSlices(slices.size(), m_Threads, [&](size_t slice) {
        if (givenUp.passed())
            return;
        const size_t r = slices[slice].first;
        const size_t end = std::min(directories[r].size(), slices[slice].second + kDirectoriesPerSlice);
        for (size_t i = slices[slice].second; i < end; ++i) {
            DirectoryStamp now;
            if (!stamps[r][i].known() || !stampDirectoryEntry(AT_FDCWD, directories[r][i].c_str(), now) ||
                !stamps[r][i].sameAs(now))
                found[slice].push_back(directories[r][i]);
        }
    });
    std::vector<std::string> all;
    for (auto& part : found)
        for (std::string& directory : part)
            all.push_back(std::move(directory));
    return all;
}

void LiveIndex::reach(Stage stage) {
    {
        std::lock_guard<std::mutex> guard(m_StageMutex);
        m_Stage.store(stage, std::memory_order_release);
    }
    m_StageReached.notify_all();
}

bool LiveIndex::await(Stage stage, const Deadline& deadline, Deadline::Clock::time_point until) {
    std::unique_lock<std::mutex> lock(m_StageMutex);
    const auto reached = [&] {
        const Stage now = m_Stage.load(std::memory_order_acquire);
        return now == Stage::Failed || now >= stage;
    };
    // The deadline is looked at now and then: it may also be one that is given up.
    while (!reached() && !deadline.passed() && Deadline::Clock::now() < until)
        m_StageReached.wait_until(
            lock, deadline.before(std::min(until, Deadline::Clock::now() + std::chrono::milliseconds(50))));
    return reached() && m_Stage.load(std::memory_order_acquire) != Stage::Failed;
}

bool LiveIndex::awaitIndexed() { return await(Stage::Indexed); }

bool LiveIndex::awaitPrepared() { return await(Stage::Prepared); }

// Once per index: what it cannot follow is walked for every query that needs it, which a user
// who sees such queries slow down wants to know of, and why.
void LiveIndex::warnOfRefusals() {
    const std::string refusals = m_Watcher ? m_Watcher->takeRefusals() : std::string();
    if (refusals.empty() || m_Warned.exchange(true))
        return;
    Trace trace(scanTracer(), L"fsscan::LiveIndex::build()");
    trace.setLevel(TRACE_WARNING).pos(__FILE__, __LINE__)
        << "Following changes below " << allRoots().c_str() << ": " << refusals.c_str()
        << "; these are looked at again for every query that needs them" << Trace::Modifier(0);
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

LiveIndex::Proof LiveIndex::prove(const ScanScope& scope, const Deadline& deadline,
                                  std::vector<std::string>& treesToWalk) {
    treesToWalk.clear();
    // Finishing the index costs less than its walk, and a query waits for it as long as the walk
    // took (and, however short the walk was, long enough for the preparing thread to have run on
    // a loaded machine). Placing the watches may cost more (a system call a directory, one at a
    // time in the kernel): meanwhile the stamps of the directories the query needs prove the
    // index, as they prove trees without watches, or else the query waits the rest of that time
    // for the watches, and walks if they are not placed by then.
    constexpr auto kLeastWait = std::chrono::milliseconds(50);
    const Deadline::Clock::time_point waitUntil =
        Deadline::Clock::now() + std::max<Deadline::Clock::duration>(m_WalkTook, kLeastWait);
    if (!await(Stage::Indexed, deadline, waitUntil) && deadline.passed())
        return Proof::TimedOut;
    if (m_Stage.load(std::memory_order_acquire) == Stage::Indexed) {
        const Proof roots = lookUpRoots();
        if (roots != Proof::Current)
            return roots;
        if (provenByStampsWhileFollowing(scope, deadline)) {
            traceProof(
                "answers as it is: its watches are being placed, and its directories' stamps prove it");
            return Proof::Current;
        }
        if (deadline.passed())
            return Proof::TimedOut;
    }
    if (!await(Stage::Prepared, deadline, waitUntil) && deadline.passed())
        return Proof::TimedOut;
    switch (m_Stage.load(std::memory_order_acquire)) {
    case Stage::Walked:
    case Stage::Indexed:
        traceProof("walks the query: the index is still being finished and followed");
        return Proof::Walk;
    case Stage::Failed:
        traceProof("rebuilt: it could not be finished or followed");
        return Proof::Rebuild;
    case Stage::Prepared:
        break;
    }
    if (!m_Watcher)
        return m_Follow == FollowChanges::Off ? Proof::Aged : Proof::Walk;
    const Proof roots = lookUpRoots();
    if (roots != Proof::Current)
        return roots;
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
    // What cannot be followed on a file system that reports every change (watches ran short) is
    // proven by its directories' stamps, and what they do not prove is read again. The trees
    // left to walk are told apart from the proven ones in the same look: a merge meanwhile turns
    // a replaced tree into one the stamps could prove, which then would be neither.
    std::vector<std::string> changed;
    size_t looked = 0;
    {
        std::shared_lock<std::shared_mutex> lock(m_Lock);
        LiveState::UnwatchedTrees unwatched = m_State->unwatchedTreesOf(scope);
        treesToWalk = std::move(unwatched.toWalk);
        if (!unwatched.provable.empty())
            changed = m_State->unprovenDirectories(unwatched.provable, deadline);
        looked = unwatched.provable.size();
    }
    if (deadline.passed())
        return Proof::TimedOut;
    if (!changed.empty()) {
        std::lock_guard<std::mutex> update(m_Update);
        auto next = std::make_unique<LiveState>(*m_State);
        const WalkOutcome outcome = next->reread(changed, deadline);
        publish(std::move(next)); // what was read before a timeout holds
        if (outcome == WalkOutcome::TimedOut)
            return Proof::TimedOut;
        if (outcome != WalkOutcome::Completed) {
            traceProof("walks the query: a directory it does not follow could not be read again");
            return Proof::Walk;
        }
    }
    if (looked != 0)
        traceProof(("proves the trees it does not follow by their stamps: " + std::to_string(looked) +
                    " trees, " + std::to_string(changed.size()) + " directories read again")
                       .c_str());
    if (!treesToWalk.empty()) {
        traceProof("answers the rest as it is, walking the trees it does not follow", treesToWalk.front());
        return Proof::PartlyFollowed;
    }
    traceProof("answers as it is: every change queued before the query is applied");
    return Proof::Current;
}

LiveIndex::Proof LiveIndex::lookUpRoots() const {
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
    return Proof::Current;
}

// The same mount table as before the walk (the cache gives the same table for the same text)
// and the same stamp for each directory below the query's roots: what the walk read is there.
bool LiveIndex::provenByStampsWhileFollowing(const ScanScope& scope, const Deadline& deadline) const {
    if (currentMountTable() != m_MountTableAtWalk)
        return false;
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    std::vector<LiveState::StampedTree> trees;
    return m_State->rootTreesOf(scope, trees) && m_State->unprovenDirectories(trees, deadline).empty() &&
           !deadline.passed();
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

std::string LiveIndex::realOf(const std::string& path) const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->realOf(path);
}

bool LiveIndex::holdsRoots(const ScanScope& scope) const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    // Until it is finished prove sends every query to a walk; then its roots are looked at.
    return !m_State->started() || m_State->holdsRoots(scope);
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
    return m_State->started() ? m_State->built()->view().fileCount : 0;
}

LiveIndex::Counters LiveIndex::counters() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->counters();
}

size_t LiveIndex::indexBytes() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->started() ? m_State->builtBytes() : 0;
}

size_t LiveIndex::liveBytes() const {
    std::shared_lock<std::shared_mutex> lock(m_Lock);
    return m_State->overlayBytes() + m_State->treeBytes() +
           (prepared() && m_Watcher ? m_Watcher->pendingBytes() : 0);
}

} // namespace fsscan
