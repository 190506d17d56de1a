// Follows watched trees on a thread of its own that sleeps in poll until the kernel reports a
// change (or the mount table changes), reads everything queued, and hands it to the sink as one
// batch. Mounts and unmounts inside a watched tree make the mount point's tree stale.
#pragma once

#include "live/ChangeNotifier.h"

#include "base/UniqueFd.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fsscan {

class ChangeSink {
public:
    virtual ~ChangeSink();
    // On the watcher's thread, one batch at a time, never empty; the sink may take its lists.
    virtual void applyChanges(ChangeBatch& batch) = 0;
    // Bytes that a batch being read, with what the notifier keeps beside it, may cost; past it
    // the batch is coarsened. Any thread.
    virtual size_t pendingBudget() const;
};

class ChangeWatcher {
public:
    // Entries of one batch looked at one by one; beyond it their directories are walked again.
    static constexpr size_t kDefaultBatchLimit = 50000;

    // fanotify where the process may use it, else inotify; null when neither is available.
    static std::unique_ptr<ChangeNotifier> bestNotifier(size_t maxWatches);
    // Null when `notifier` is null or no thread can be started. `sink` must outlive the watcher.
    static std::unique_ptr<ChangeWatcher> start(std::unique_ptr<ChangeNotifier> notifier, ChangeSink& sink,
                                                size_t batchLimit = kDefaultBatchLimit);
    ~ChangeWatcher();
    ChangeWatcher(const ChangeWatcher&) = delete;
    ChangeWatcher& operator=(const ChangeWatcher&) = delete;

    const char* backEnd() const { return m_Notifier->name(); }
    // Some directories were left unwatched for want of watches. Any thread.
    bool shortOfWatches() const;
    // An entry on the path to a root was renamed, deleted or made since it was watched. Any
    // thread; call after a barrier.
    bool rootPathChanged() const;
    // How many directories were left unwatched since the last call, and why. Any thread.
    std::string takeRefusals();
    // False once the thread has stopped on an error it cannot get past: no change is reported
    // from then on. Any thread.
    bool following() const { return m_Following.load(std::memory_order_acquire); }
    // What the batch being read or applied and the notifier's own tables cost now. Any thread.
    size_t pendingBytes() const { return m_PendingBytes.load(std::memory_order_relaxed); }
    // Follows the tree at `root` (a real directory path ending with "/") from now on, placing
    // what it needs on up to `threads` threads; answers the trees inside it that cannot be
    // followed, or were not reached before the deadline. Any thread.
    std::vector<std::string> watch(const std::string& root, const Deadline& deadline = Deadline(),
                                   unsigned threads = 1);
    // As watch, for a tree a walk has read: `directories` are the real paths of the directories
    // it read, so that none is read again. Which of them changed before their watches were
    // placed is for the caller to find.
    std::vector<std::string> watchWalked(const std::string& root, const std::vector<std::string>& directories,
                                         const Deadline& deadline, unsigned threads);

    // Mount points at or below `roots` (real directory paths ending with "/"), sorted.
    struct MountPoint {
        std::string path;
        uint64_t id;      // identifyMount's
        std::string tree; // walked again when it changes
        bool operator<(const MountPoint& other) const {
            return path != other.path ? path < other.path : id < other.id;
        }
    };
    static std::vector<MountPoint> mountPointsIn(const std::vector<std::string>& roots);
    // The trees of the mount points that changed between `before` and what the watcher knows of
    // its roots now. Any thread.
    std::vector<std::string> mountsChangedSince(const std::vector<MountPoint>& before) const;
    // Waits until every change the kernel had queued when it was called, and any change of the
    // mount table before it, has been handed to the sink: a query that started after a change
    // then sees it. False when that did not happen before `deadline`, or following stopped.
    // Any thread but the watcher's; the sink may be called on the calling thread.
    bool barrier(const Deadline& deadline);

private:
    ChangeWatcher(std::unique_ptr<ChangeNotifier> notifier, ChangeSink& sink, size_t batchLimit);
    void run() noexcept;
    void readChanges();
    // Nothing more is reported; the sink is told that its roots are stale.
    void stopFollowing() noexcept;
    // With m_Mutex: a root not known yet is known from now on.
    void follow(const std::string& root);
    // True when mount points in the roots changed; they are in `out` as stale trees. With m_Mutex.
    bool noticeMountChanges(ChangeBatch& out);
    // What the notifier has read, with the mount changes the thread noticed. With m_Mutex.
    QueueMark readSoFar() const;
    void wake();
    void restWhileOutside(bool& refresh);
    void wokenBetweenReads(bool& refresh);
    void handOn(const QueueMark& read, uint64_t drainedRound);

    std::unique_ptr<ChangeNotifier> m_Notifier;
    ChangeSink& m_Sink;
    const size_t m_BatchLimit;
    base::UniqueFd m_Wake;             // eventfd: the descriptors changed, or stop
    base::UniqueFd m_MountInfo;        // polls as changed when the mount table changes
    base::UniqueFd m_BarrierMountInfo; // the same, for barriers, under m_Mutex
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Following{true};
    std::atomic<size_t> m_PendingBytes{0};
    mutable std::mutex m_Mutex;  // guards the notifier, the roots, the mount points and m_MountChanges
    uint64_t m_MountChanges = 0; // noticed by the thread, counted beside the notifier's units
    uint64_t m_Rounds = 0;       // reads of the queues begun
    std::mutex m_HandedMutex;
    std::condition_variable m_Handed;
    QueueMark m_HandedOn;        // what the sink has been given, with the mount changes
    uint64_t m_DrainedRound = 0; // the last read that left the queues empty
    std::vector<std::string> m_Roots;
    std::vector<MountPoint> m_MountPoints; // sorted
    std::thread m_Thread;
};

} // namespace fsscan
