// A kernel change-notification interface behind one shape, so the watcher thread does not know
// which one it reads. Not thread-safe: ChangeWatcher calls it under its own lock.
#pragma once

#include "live/BatchBudget.h"
#include "walk/Deadline.h"

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace fsscan {

// How far the reading of a notifier's queues has come, in bytes and in events.
struct QueueMark {
    uint64_t bytes = 0;
    uint64_t events = 0;

    bool reaches(const QueueMark& other) const { return bytes >= other.bytes && events >= other.events; }
    QueueMark operator+(const QueueMark& other) const {
        return QueueMark{bytes + other.bytes, events + other.events};
    }
};

class ChangeNotifier {
public:
    virtual ~ChangeNotifier();

    // For traces and tests: "fanotify" or "inotify".
    virtual const char* name() const = 0;
    // The descriptors to wait on; they change only in watch.
    virtual std::vector<int> descriptors() const = 0;
    // Follows the tree at `root` (a real directory path ending with "/") from now on, on up to
    // `threads` threads. What cannot be followed, or is not reached before the deadline, goes to
    // `out.unwatchedTrees`.
    virtual void watch(const std::string& root, const Deadline& deadline, unsigned threads,
                       ChangeBatch& out) = 0;
    // As watch, for a tree a walk has read already: `directories` are the real paths (ending
    // with "/") of the directories it read, so that none is read again here. What changed in
    // one between its read and its watch is for the caller to find, by its stamp.
    virtual void watchWalked(const std::string& root, const std::vector<std::string>& directories,
                             const Deadline& deadline, unsigned threads, ChangeBatch& out) {
        (void)directories;
        watch(root, deadline, threads, out);
    }
    // Reads what is queued on `fd` (one of `descriptors`) without blocking, keeping what lies
    // in a watched tree, with `budget` kept after each event. What the notifier keeps between
    // reads that grows with the changes stays within the budget's limit as well.
    virtual void read(int fd, ChangeBatch& out, BatchBudget& budget) = 0;
    // What the notifier keeps between reads that grows with the changes, in bytes.
    virtual size_t heldBytes() const = 0;
    // What `read` has taken from the kernel so far.
    virtual QueueMark consumed() const = 0;
    // What `consumed` must reach, in both units, before every change queued now has been read:
    // the kernel queues an event before the call that caused it returns. Where it cannot tell
    // which unit the kernel counts its queue in, one may lie past what will ever be queued; the
    // queue is then read past once it has been found empty.
    virtual QueueMark readingPast() const = 0;
    // Nothing is queued now.
    virtual bool drained() const = 0;
    // Some directories were left unwatched for want of watches.
    virtual bool shortOfWatches() const { return false; }
    // How many directories were left unwatched since the last call, and why; empty when none.
    virtual std::string takeRefusals() { return std::string(); }
    // An entry on the path to a root was renamed, deleted or made since the root was watched:
    // the root may have been elsewhere meanwhile, where its changes went unseen.
    bool rootPathChanged() const { return m_RootPathChanged; }

protected:
    // True, and remembered, when the entry at `path` (no trailing "/") lies on the path to one
    // of `roots` (real directory paths ending with "/").
    bool noteRootPathChange(const std::string& path, const std::vector<std::string>& roots) {
        for (const std::string& root : roots)
            if (path.size() < root.size() && root.compare(0, path.size(), path) == 0 &&
                root[path.size()] == '/')
                return m_RootPathChanged = true;
        return false;
    }

private:
    bool m_RootPathChanged = false;
};

// Directory-entry events of whole file systems; null where the process may not use them
// (CAP_SYS_ADMIN) or the kernel is older than 5.9.
std::unique_ptr<ChangeNotifier> makeFanotifyNotifier();
// A watch on every directory, as far as the user's watch limit reaches and the process's watches
// stay within `maxWatches`; null when the kernel gives no instance.
std::unique_ptr<ChangeNotifier> makeInotifyNotifier(size_t maxWatches);

// Reads a notifier's queue into `buffer` a bounded number of times, handing the byte count of
// each read to `parse`: on a busy file system the queue may never run dry, and the watcher must
// get back to deliver the batch and to see that it is asked to stop.
template <typename Parse> void readQueueBounded(int fd, char* buffer, size_t size, Parse&& parse) {
    constexpr int kReadsPerCall = 16;
    for (int reads = 0; reads < kReadsPerCall; ++reads) {
        const ssize_t count = ::read(fd, buffer, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        parse(static_cast<size_t>(count));
    }
}

} // namespace fsscan
