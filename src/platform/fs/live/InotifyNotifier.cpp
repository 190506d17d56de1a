// inotify: one watch per directory, placed by walking the tree. Watches name directories by
// number, so the notifier keeps the path of each and moves the paths of a renamed subtree.

#include "live/ChangeNotifier.h"

#include "ParallelSlices.h"
#include "ScanTrace.h"
#include "base/UniqueFd.h"
#include "mount/MountTableCache.h"
#include "walk/DirectoryStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fsscan {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

// The watches of every notifier of the process: the user's limit is shared with every other
// program the user runs, so the process keeps to its own share of it.
std::atomic<size_t> g_ProcessWatches{0};

class InotifyNotifier : public ChangeNotifier {
public:
    InotifyNotifier(base::UniqueFd fd, size_t maxWatches) : m_Fd(std::move(fd)), m_MaxWatches(maxWatches) {
        m_Paths.max_load_factor(2.0f); // a table per watched directory: its buckets count too
    }
    ~InotifyNotifier() override { g_ProcessWatches.fetch_sub(m_Paths.size(), std::memory_order_relaxed); }

    const char* name() const override { return "inotify"; }
    std::vector<int> descriptors() const override { return {m_Fd.get()}; }

    void watch(const std::string& root, const Deadline& deadline, unsigned threads,
               ChangeBatch& out) override {
        if (!followRoot(root, out))
            return;
        const size_t before = m_Paths.size();
        watchTree(root, deadline, threads, out);
        traceWatches(root, m_Paths.size() - std::min(before, m_Paths.size()));
    }

    void watchWalked(const std::string& root, const std::vector<std::string>& directories,
                     const Deadline& deadline, unsigned threads, ChangeBatch& out) override {
        if (!followRoot(root, out))
            return;
        const size_t before = m_Paths.size();
        watchListed(directories, deadline, threads, out);
        traceWatches(root, m_Paths.size() - std::min(before, m_Paths.size()));
    }

    // Its watches cost per directory of the watched trees, as the index does; nothing it keeps
    // between reads grows with the changes themselves.
    size_t heldBytes() const override { return 0; }

    bool shortOfWatches() const override { return m_OutOfWatches.load(std::memory_order_relaxed); }
    QueueMark consumed() const override { return m_Consumed; }
    QueueMark readingPast() const override {
        return QueueMark{m_Consumed.bytes + queuedBytes(), m_Consumed.events};
    }
    bool drained() const override { return queuedBytes() == 0; }
    // The kernel counts its queue in bytes, as read hands them over.
    uint64_t queuedBytes() const {
        int bytes = 0;
        return ::ioctl(m_Fd.get(), FIONREAD, &bytes) == 0 && bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
    }

    void read(int fd, ChangeBatch& out, BatchBudget& budget) override {
        alignas(inotify_event) char buffer[64 * 1024];
        // The two halves of a rename are queued one after the other, but a read may end between
        // them: a directory moved away waits for its other half through the next read.
        std::unordered_map<uint32_t, std::string> waited;
        waited.swap(m_MovedAway);
        readQueueBounded(fd, buffer, sizeof buffer, [&](size_t count) {
            m_Consumed.bytes += count;
            for (size_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                ++m_Consumed.events;
                handle(*event, waited, out);
                budget.keep(out);
                at += sizeof(inotify_event) + event->len;
            }
        });
        // A directory moved away without arriving in a watched one left the trees.
        if (drained()) {
            for (const auto& moved : m_MovedAway)
                waited.insert(moved);
            m_MovedAway.clear();
        }
        for (const auto& moved : waited)
            forgetTree(moved.second);
    }

private:
    void handle(const inotify_event& event, std::unordered_map<uint32_t, std::string>& waited,
                ChangeBatch& out) {
        if (event.mask & IN_Q_OVERFLOW) {
            out.staleTrees.insert(out.staleTrees.end(), m_Roots.begin(), m_Roots.end());
            return;
        }
        auto ancestor = m_Ancestors.find(event.wd);
        if (ancestor != m_Ancestors.end() && event.len != 0 && event.name[0] != '\0')
            noteRootPathChange(ancestor->second + event.name, m_Roots);
        auto found = m_Paths.find(event.wd);
        if (found == m_Paths.end())
            return;
        const std::string directory = *found->second;
        if (event.mask & IN_IGNORED) {
            forgetWatch(event.wd);
            return;
        }
        if (event.mask & IN_UNMOUNT) {
            out.staleTrees.push_back(directory);
            return;
        }
        if (event.mask & (IN_MOVE_SELF | IN_DELETE_SELF)) {
            // Any other directory's move or deletion is told by its parent. A root's own is not:
            // its watches follow it to where it went, so what is at its path now is read again.
            if (std::find(m_Roots.begin(), m_Roots.end(), directory) != m_Roots.end()) {
                forgetTree(directory);
                out.staleTrees.push_back(directory);
            }
            return;
        }
        if (event.len == 0 || event.name[0] == '\0')
            return; // the directory itself: its parent reports what matters
        const std::string path = directory + event.name;
        if (!inRoots(path))
            return;
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;
        if (isDirectory && (event.mask & IN_ATTRIB)) {
            out.staleTrees.push_back(path + "/");
            return;
        }
        out.entries.push_back(path);
        if (!isDirectory)
            return;
        out.directoriesMoved = out.directoriesMoved || (event.mask & (IN_MOVED_FROM | IN_MOVED_TO)) != 0;
        if (event.mask & IN_DELETE) {
            forgetTree(path + "/");
        } else if (event.mask & IN_MOVED_FROM) {
            m_MovedAway[event.cookie] = path + "/";
        } else if (event.mask & IN_MOVED_TO) {
            // A directory made or moved into the tree after its last watch was placed, and
            // before the move was read, was looked for at the old path in vain: the tree is
            // watched again where it is now either way.
            for (auto* pending : {&m_MovedAway, &waited}) {
                auto from = pending->find(event.cookie);
                if (from != pending->end()) {
                    moveTree(from->second, path + "/");
                    pending->erase(from);
                    break;
                }
            }
            watchTree(path + "/", Deadline(), 1, out);
        } else if (event.mask & IN_CREATE) {
            watchTree(path + "/", Deadline(), 1, out);
        }
    }

    // False when the file system holding `root` does not report every change: it goes to `out`
    // whole. A root not known yet is known from now on, with the names that lead to it.
    bool followRoot(const std::string& root, ChangeBatch& out) {
        bool known = false;
        for (const std::string& tree : m_Roots)
            known = known || isInTree(root, tree);
        if (!known) {
            m_Roots.push_back(root);
            watchAncestors(root);
        }
        const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while `holding` is read
        const Mount* holding = mounts->mountHolding(root);
        if (holding == nullptr || reportsEveryChange(*holding))
            return true;
        out.unwatchedTrees.push_back(root);
        if (!holding->pseudo)
            ++m_Refused.unreported;
        return false;
    }

    bool inRoots(const std::string& path) const {
        for (const std::string& root : m_Roots)
            if (isInTree(path, root))
                return true;
        return false;
    }

    // Places a watch on every directory of the tree before reading it, so an entry made
    // during the walk is either read or reported. One level of the tree at a time, on up to
    // `threads` threads: the watches and the reads of a level go on side by side, the tables
    // are updated under one lock.
    void watchTree(const std::string& top, const Deadline& deadline, unsigned threads, ChangeBatch& out) {
        constexpr size_t kDirectoriesPerThread = 16;
        const std::shared_ptr<const MountTable> mounts = currentMountTable();
        std::mutex tables; // m_Paths, m_Watches and `out`
        std::atomic<size_t> placed{0};
        std::atomic<bool> late{false};
        std::vector<std::string> level{top};
        while (!level.empty()) {
            const size_t slices =
                std::max<size_t>(1, std::min<size_t>(threads, level.size() / kDirectoriesPerThread));
            std::vector<std::vector<std::string>> below(slices);
            runSlices(slices, [&](size_t slice) {
                DirectoryStream stream;
                std::vector<RawEntry> batch;
                for (size_t i = level.size() * slice / slices; i < level.size() * (slice + 1) / slices; ++i) {
                    const std::string& path = level[i];
                    if (late.load(std::memory_order_relaxed) ||
                        (placed.fetch_add(1, std::memory_order_relaxed) % 256 == 255 && deadline.passed())) {
                        late.store(true, std::memory_order_relaxed);
                        std::lock_guard<std::mutex> guard(tables);
                        out.unwatchedTrees.push_back(path);
                        continue;
                    }
                    watchDirectory(path, *mounts, tables, stream, batch, below[slice], out);
                }
            });
            level.clear();
            for (std::vector<std::string>& found : below)
                for (std::string& path : found)
                    level.push_back(std::move(path));
        }
    }

    // The directories a walk read, each watched as it is now, on up to `threads` threads; none
    // is read.
    void watchListed(const std::vector<std::string>& directories, const Deadline& deadline, unsigned threads,
                     ChangeBatch& out) {
        constexpr size_t kDirectoriesPerSlice = 256;
        const std::shared_ptr<const MountTable> mounts = currentMountTable();
        std::mutex tables; // m_Paths, m_Watches and `out`
        std::atomic<bool> late{false};
        const size_t slices = (directories.size() + kDirectoriesPerSlice - 1) / kDirectoriesPerSlice;
        shareSlices(slices, threads, [&](size_t slice) {
            const size_t end = std::min(directories.size(), (slice + 1) * kDirectoriesPerSlice);
            for (size_t i = slice * kDirectoriesPerSlice; i < end; ++i) {
                if (late.load(std::memory_order_relaxed) || (i % 64 == 0 && deadline.passed())) {
                    late.store(true, std::memory_order_relaxed);
                    std::lock_guard<std::mutex> guard(tables);
                    out.unwatchedTrees.push_back(directories[i]);
                    continue;
                }
                placeWatch(directories[i], *mounts, tables, out);
            }
        });
    }

    // One directory of watchTree: its watch, then its subdirectories into `below`.
    void watchDirectory(const std::string& path, const MountTable& mounts, std::mutex& tables,
                        DirectoryStream& stream, std::vector<RawEntry>& batch,
                        std::vector<std::string>& below, ChangeBatch& out) {
        const base::UniqueFd fd = placeWatch(path, mounts, tables, out);
        if (!fd)
            return;
        int readError = 0;
        while (stream.readBatch(fd.get(), batch, readError)) {
            for (const RawEntry& entry : batch) {
                bool directory = entry.type == EntryType::Directory;
                if (entry.type == EntryType::Unknown) {
                    struct stat status;
                    directory = ::fstatat(fd.get(), entry.name.data(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
                                S_ISDIR(status.st_mode);
                }
                if (directory)
                    below.push_back(path + std::string(entry.name) + "/");
            }
        }
        stream.finish();
    }

    // The watch of the directory at `path`, which is left open in the answer when it is watched.
    base::UniqueFd placeWatch(const std::string& path, const MountTable& mounts, std::mutex& tables,
                              ChangeBatch& out) {
        const Mount* mount = mounts.mountAt(path);
        if (mount != nullptr && !reportsEveryChange(*mount)) {
            std::lock_guard<std::mutex> guard(tables);
            out.unwatchedTrees.push_back(path);
            if (!mount->pseudo)
                ++m_Refused.unreported;
            return base::UniqueFd();
        }
        base::UniqueFd fd(::open(path.c_str(), kDirectoryFlags));
        if (!fd) {
            // Gone or replaced, its parent's events tell; unreadable, it holds nothing for a walk
            // either, and its parent's watch tells when its permissions change.
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP && errno != EACCES && errno != EPERM) {
                std::lock_guard<std::mutex> guard(tables);
                out.unwatchedTrees.push_back(path);
                ++m_Refused.other;
            }
            return base::UniqueFd();
        }
        const bool reserved = reserveWatch();
        const std::string magic = "/proc/self/fd/" + std::to_string(fd.get());
        const int wd = reserved ? ::inotify_add_watch(m_Fd.get(), magic.c_str(), kWatchMask) : -1;
        const int error = errno;
        {
            std::lock_guard<std::mutex> guard(tables);
            if (wd < 0) {
                if (reserved)
                    g_ProcessWatches.fetch_sub(1, std::memory_order_relaxed);
                // Past the user's limit every other watch fails too, and each try costs.
                if (!reserved || error == ENOSPC) {
                    m_OutOfWatches.store(true, std::memory_order_relaxed);
                    ++(reserved ? m_Refused.userLimit : m_Refused.share);
                } else {
                    ++m_Refused.other;
                }
                out.unwatchedTrees.push_back(path);
                return base::UniqueFd();
            }
            const bool fresh = m_Paths.count(wd) == 0;
            if (!fresh)
                g_ProcessWatches.fetch_sub(1, std::memory_order_relaxed); // one the kernel had
            if (!remember(wd, fd.get(), path)) {
                // One watch reports a directory at one path only: at this one, it is not followed.
                out.unwatchedTrees.push_back(path);
                return base::UniqueFd();
            }
        }
        return fd;
    }

    // False when the directory open as `fd` is followed at another path that still leads to it
    // (a bind mount): it is followed where it was met first.
    bool remember(int wd, int fd, const std::string& path) {
        auto known = m_Paths.find(wd);
        if (known != m_Paths.end() && *known->second != path) {
            struct stat here, there;
            if (::fstat(fd, &here) == 0 && ::stat(known->second->c_str(), &there) == 0 &&
                here.st_dev == there.st_dev && here.st_ino == there.st_ino)
                return false;
            // Moved while its events were lost: it is followed where it is now.
        }
        bind(wd, path);
        return true;
    }

    // Watch `wd` reports the directory at `path` from now on; a watch that reported another
    // directory there (one this one replaced) is removed.
    void bind(int wd, const std::string& path) {
        unbind(wd);
        auto previous = m_Watches.find(path);
        if (previous != m_Watches.end()) {
            const int replaced = previous->second;
            ::inotify_rm_watch(m_Fd.get(), replaced);
            unbind(replaced);
            g_ProcessWatches.fetch_sub(1, std::memory_order_relaxed);
        }
        m_Paths[wd] = &m_Watches.emplace(path, wd).first->first;
    }

    // False when `wd` reported no directory.
    bool unbind(int wd) {
        auto found = m_Paths.find(wd);
        if (found == m_Paths.end())
            return false;
        m_Watches.erase(*found->second);
        m_Paths.erase(found);
        return true;
    }

    void forgetWatch(int wd) {
        if (unbind(wd))
            g_ProcessWatches.fetch_sub(1, std::memory_order_relaxed);
    }

    // The directories above a root, for the renames and deletions of the names that lead to it:
    // a root moved away and back between two queries looks the same at each of them.
    void watchAncestors(const std::string& root) {
        constexpr uint32_t kAncestorMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
        for (size_t slash = root.find('/'); slash != std::string::npos && slash + 1 < root.size();
             slash = root.find('/', slash + 1)) {
            const std::string above = root.substr(0, slash + 1);
            if (m_Watches.count(above) != 0 || inRoots(above))
                continue; // a watch of its own already reports all of this, and more
            const int wd = ::inotify_add_watch(m_Fd.get(), above.c_str(), kAncestorMask | IN_MASK_ADD);
            if (wd >= 0)
                m_Ancestors[wd] = above;
        }
    }

    void traceWatches(const std::string& root, size_t placed) const {
        if (!scanTracer()->enabled(TRACE_PROGRESS))
            return;
        Trace trace(scanTracer(), L"fsscan::InotifyNotifier::watch()");
        trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
            << "Following " << root.c_str() << " with inotify: " << static_cast<unsigned long>(placed)
            << " watches placed, "
            << static_cast<unsigned long>(m_Refused.share + m_Refused.userLimit + m_Refused.unreported +
                                          m_Refused.other)
            << " directories refused; " << static_cast<unsigned long>(m_Paths.size()) << " watches held"
            << Trace::Modifier(0);
    }

    std::string takeRefusals() override {
        const Refused refused = m_Refused;
        m_Refused = Refused();
        std::string text;
        auto part = [&](size_t count, const char* why) {
            if (count != 0)
                text += (text.empty() ? "" : "; ") + std::to_string(count) + " directories " + why;
        };
        part(refused.share, "are not watched: the scanner's share of the user's inotify watches is used up "
                            "(setting maxWatches)");
        part(refused.userLimit, "are not watched: the user's inotify watches are used up "
                                "(fs.inotify.max_user_watches)");
        part(refused.unreported, "lie on a file system whose changes the kernel does not all report");
        part(refused.other, "could not be watched");
        return text;
    }

    // One more watch within the process's share, unless the user's own limit was met already.
    bool reserveWatch() {
        if (m_OutOfWatches.load(std::memory_order_relaxed))
            return false;
        if (g_ProcessWatches.fetch_add(1, std::memory_order_relaxed) < m_MaxWatches)
            return true;
        g_ProcessWatches.fetch_sub(1, std::memory_order_relaxed);
        return false;
    }

    void forgetTree(const std::string& tree) {
        std::vector<int> gone;
        for (auto it = m_Watches.lower_bound(tree); it != m_Watches.end() && isInTree(it->first, tree); ++it)
            gone.push_back(it->second);
        for (int wd : gone) {
            ::inotify_rm_watch(m_Fd.get(), wd);
            forgetWatch(wd);
        }
    }

    void moveTree(const std::string& from, const std::string& to) {
        std::vector<std::pair<std::string, int>> moved;
        for (auto it = m_Watches.lower_bound(from); it != m_Watches.end() && isInTree(it->first, from); ++it)
            moved.emplace_back(to + it->first.substr(from.size()), it->second);
        for (const auto& entry : moved)
            unbind(entry.second);
        for (const auto& entry : moved)
            bind(entry.second, entry.first);
    }

    // Directories left unwatched since the last report, by why.
    struct Refused {
        size_t share = 0;      // the process's share of the user's watches is used up
        size_t userLimit = 0;  // the user's watches are used up
        size_t unreported = 0; // on a file system whose changes the kernel does not all report
        size_t other = 0;
    };

    base::UniqueFd m_Fd;
    const size_t m_MaxWatches;
    std::atomic<bool> m_OutOfWatches{false};
    Refused m_Refused;
    QueueMark m_Consumed;
    std::vector<std::string> m_Roots;
    // Each directory's path is kept once, as a key of m_Watches; a watch of m_Paths always
    // points to the key that names it.
    std::map<std::string, int> m_Watches;                // directory (ending with "/") -> watch
    std::unordered_map<int, const std::string*> m_Paths; // watch -> its key in m_Watches
    std::unordered_map<uint32_t, std::string> m_MovedAway;
    std::unordered_map<int, std::string> m_Ancestors; // watch -> directory above a root
};

} // namespace

std::unique_ptr<ChangeNotifier> makeInotifyNotifier(size_t maxWatches) {
    base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<InotifyNotifier>(std::move(fd), maxWatches);
}

} // namespace fsscan
