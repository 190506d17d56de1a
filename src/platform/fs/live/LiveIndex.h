// An index that follows the file system after its walk (its state: LiveState). Changes arrive
// from a ChangeWatcher on its thread; refreshes and snapshots come from queries. One change is
// made at a time; a change that walks or merges is made to a copy of the state, outside the
// lock that queries take, and the copy swapped in under it, so a search on another thread sees
// the state before a batch or after it without waiting for the walk. Changes that arrive
// meanwhile wait for the swap and are applied to the state swapped in. Trees the watcher reports
// stale are walked again by the next query that needs them (refresh); trees it cannot follow
// age from their last walk.
#pragma once

#include "index/IndexBuilder.h"
#include "live/LiveState.h"
#include "prepared/ScannerSettings.h"
#include "walk/FileStatus.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

namespace fsscan {

class MountTable;

class LiveIndex : public ChangeSink {
public:
    using Counters = LiveState::Counters;

    // Walks the scope of `query` (prepared already), answering on the same walk the query that
    // `answering` visits for, when given. Null with `outcome` set when the walk did not complete.
    // The index is then finished, and its scope followed, on a thread of the library's own after
    // this returns: meanwhile prove answers Walk. Without a notifier (or with FollowChanges::Off)
    // it ages from its walk as a plain one.
    static std::shared_ptr<LiveIndex> build(const FsQuery& query, unsigned threads, const Deadline& deadline,
                                            FollowChanges follow, WalkOutcome& outcome,
                                            size_t batchLimit = ChangeWatcher::kDefaultBatchLimit,
                                            size_t maxWatches = SIZE_MAX, WalkVisitor* answering = nullptr);
    // Work left when the index goes is given up.
    ~LiveIndex() override;

    // Waits until the index is finished (snapshot may be taken), or until following has begun
    // as well. False when that will never happen.
    bool awaitIndexed();
    bool awaitPrepared();

    const IndexKey& key() const { return m_Key; }
    // The notifier that follows it, or null when none does.
    const char* backEnd() const { return prepared() && m_Watcher ? m_Watcher->backEnd() : nullptr; }

    enum class Proof {
        Current, // it holds what `scope` holds now
        Walk,    // part of `scope` cannot be proven from it: the query is answered by a walk
        Rebuild, // a root is not what it was, or following stopped: it is of no more use
        Aged,    // it does not follow: it is as current as its walk
        // It holds what `scope` holds now outside the trees it cannot follow, which a query
        // walks (the trees prove gives)
        PartlyFollowed,
        TimedOut, // the deadline passed
    };
    // What an answer from it is worth now. Every change made before the call is applied first
    // (each notifier's queue read up to where it stood, the mount table looked at), each root
    // is looked up where the query names it, and the stale trees `scope` needs are walked again.
    // The trees `scope` needs that it cannot follow are proven by their directories' stamps on
    // file systems that report every change; `treesToWalk` is given the others (PartlyFollowed),
    // sorted, none inside another.
    Proof prove(const ScanScope& scope, const Deadline& deadline, std::vector<std::string>& treesToWalk);
    // Walks again the trees `scope` needs that are stale, or that cannot be followed and are
    // older than `maxDataAge` seconds. TimedOut leaves them stale.
    WalkOutcome refresh(const ScanScope& scope, int maxDataAge, const Deadline& deadline);
    // The path without the links of the roots it was given through.
    std::string realOf(const std::string& path) const;
    // Each root of `scope` (which the key covers) is a directory the walks read where it lies.
    bool holdsRoots(const ScanScope& scope) const;
    // Since when what `scope` covers is known complete and current: now for what is followed,
    // the last walk for the rest.
    IndexTime currentAsOf(const ScanScope& scope) const;
    // As Index::search, over the index as it is now.
    bool search(const NameTest& names, const ScanScope& scope, const Deadline& deadline, IndexMatchSink& sink,
                unsigned threads) const;
    // The index as it is now, as one plain index (merging the overlay into it first), dated
    // by currentAsOf of its whole scope.
    std::shared_ptr<const Index> snapshot();

    // Files of the built index (the overlay's changes aside).
    size_t fileCount() const;
    Counters counters() const;
    // Memory of the built index and of the live state beside it (overlay, stale and
    // unwatched trees, the batch being read or applied and the notifier's own tables), in bytes.
    size_t indexBytes() const;
    size_t liveBytes() const;

    void applyChanges(ChangeBatch& batch) override;
    size_t pendingBudget() const override { return m_PendingBudget.load(std::memory_order_relaxed); }

private:
    LiveIndex(const FsQuery& query, unsigned threads);

    // After the walk, on the preparing thread: the index finished, its scope followed, and what
    // changed before the watches were placed made stale.
    void prepare(const IndexTime& started, const std::vector<ChangeWatcher::MountPoint>& mountsAtWalk);
    void follow(const Index& index, const std::vector<ChangeWatcher::MountPoint>& mountsAtWalk);
    std::unique_ptr<ChangeNotifier> chooseNotifier(size_t directories) const;
    // The directories of the index whose stamps do not prove what it holds of them now.
    std::vector<std::string> unproven(const std::vector<std::vector<std::string>>& directories,
                                      const std::vector<std::vector<DirectoryStamp>>& stamps) const;
    // Each root looked up where the query names it: Current where each is the directory it was
    // when walked, reached as then.
    Proof lookUpRoots() const;
    // Before the watches are placed: whether the stamps of the directories `scope` needs prove
    // that the index holds what is there now.
    bool provenByStampsWhileFollowing(const ScanScope& scope, const Deadline& deadline) const;
    enum class Stage { Walked, Indexed, Prepared, Failed };
    void reach(Stage stage);
    // False when the stage was not reached before the deadline, or never will be.
    bool await(Stage stage, const Deadline& deadline = Deadline(),
               Deadline::Clock::time_point until = Deadline::Clock::time_point::max());

    void warnOfRefusals();
    // With m_Update held: `next` becomes the state.
    void publish(std::unique_ptr<LiveState> next);
    // A watcher reports the changes still.
    bool following() const { return prepared() && m_Watcher && m_Watcher->following(); }
    // Until then the preparing thread owns m_Watcher.
    bool prepared() const { return m_Stage.load(std::memory_order_acquire) == Stage::Prepared; }
    std::string allRoots() const;
    // Level 3: what an answer from it is worth, and why; `path` names what it is about.
    void traceProof(const char* what, const std::string& path = std::string()) const;
    void traceBatch(const ChangeBatch& batch) const;

    PreparedQuery m_Build; // the scope it was built for and follows
    std::vector<std::string> m_RootPaths;
    std::vector<PathIdentity> m_RootIdentities; // of m_Build.scope's roots, before the walk
    std::shared_ptr<const MountTable> m_MountTableAtWalk;
    IndexKey m_Key;
    FollowChanges m_Follow = FollowChanges::Off;
    std::unique_ptr<ChangeWatcher> m_Watcher;

    // Held for the whole of a change (one at a time); while it is held, the state only changes
    // under m_Lock held exclusively, so the holder may read it without m_Lock.
    std::mutex m_Update;
    mutable std::shared_mutex m_Lock; // guards m_State for queries
    std::unique_ptr<LiveState> m_State;
    std::atomic<size_t> m_PendingBudget;
    std::atomic<bool> m_Warned{false};

    unsigned m_Threads = 1;
    size_t m_BatchLimit = ChangeWatcher::kDefaultBatchLimit;
    size_t m_MaxWatches = SIZE_MAX;
    std::unique_ptr<IndexBuilder> m_Builder; // from the walk until the index is finished
    std::atomic<bool> m_GiveUp{false};
    std::mutex m_StageMutex;
    std::condition_variable m_StageReached;
    std::atomic<Stage> m_Stage{Stage::Walked};
    Deadline::Clock::duration m_WalkTook{}; // the walk of the index, answer and all
    std::thread m_Preparing;                // joined before the rest goes
};

} // namespace fsscan
