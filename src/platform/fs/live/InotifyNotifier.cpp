// inotify: one watch per directory, placed by walking the tree. Watches name directories by
// number, so the notifier keeps the path of each and moves the paths of a renamed subtree.

#include "live/ChangeNotifier.h"

#include "ParallelSlices.h"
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
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fsscan {

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_DELETE_SELF | IN_UNMOUNT | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW;

class InotifyNotifier : public ChangeNotifier {
public:
    explicit InotifyNotifier(base::UniqueFd fd) : m_Fd(std::move(fd)) {}

    const char* name() const override { return "inotify"; }
    std::vector<int> descriptors() const override { return {m_Fd.get()}; }

    void watch(const std::string& root, const Deadline& deadline, unsigned threads,
               ChangeBatch& out) override {
        bool known = false;
        for (const std::string& tree : m_Roots)
            known = known || isInTree(root, tree);
        if (!known)
            m_Roots.push_back(root);
        watchTree(root, deadline, threads, out);
    }

    // Its watches cost per directory of the watched trees, as the index does; nothing it keeps
    // between reads grows with the changes themselves.
    size_t heldBytes() const override { return 0; }

    void read(int fd, ChangeBatch& out, BatchBudget& budget) override {
        alignas(inotify_event) char buffer[64 * 1024];
        readQueueBounded(fd, buffer, sizeof buffer, [&](size_t count) {
            for (size_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                handle(*event, out);
                budget.keep(out);
                at += sizeof(inotify_event) + event->len;
            }
        });
        // A directory moved away without arriving in a watched one left the trees.
        for (const auto& moved : m_MovedAway)
            forgetTree(moved.second);
        m_MovedAway.clear();
    }

private:
    void handle(const inotify_event& event, ChangeBatch& out) {
        if (event.mask & IN_Q_OVERFLOW) {
            out.staleTrees.insert(out.staleTrees.end(), m_Roots.begin(), m_Roots.end());
            return;
        }
        auto found = m_Paths.find(event.wd);
        if (found == m_Paths.end())
            return;
        const std::string directory = found->second;
        if (event.mask & IN_IGNORED) {
            forgetWatch(event.wd);
            return;
        }
        if (event.mask & IN_UNMOUNT) {
            out.staleTrees.push_back(directory);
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
        if (event.mask & IN_DELETE) {
            forgetTree(path + "/");
        } else if (event.mask & IN_MOVED_FROM) {
            m_MovedAway[event.cookie] = path + "/";
        } else if (event.mask & IN_MOVED_TO) {
            auto from = m_MovedAway.find(event.cookie);
            if (from != m_MovedAway.end()) {
                moveTree(from->second, path + "/");
                m_MovedAway.erase(from);
                // A directory made or moved into this tree after its last watch was placed,
                // and before the move was read, was looked for at the old path in vain.
                watchTree(path + "/", Deadline(), 1, out);
            } else {
                watchTree(path + "/", Deadline(), 1, out);
            }
        } else if (event.mask & IN_CREATE) {
            watchTree(path + "/", Deadline(), 1, out);
        }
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

    // One directory of watchTree: its watch, then its subdirectories into `below`.
    void watchDirectory(const std::string& path, const MountTable& mounts, std::mutex& tables,
                        DirectoryStream& stream, std::vector<RawEntry>& batch,
                        std::vector<std::string>& below, ChangeBatch& out) {
        const Mount* mount = mounts.mountAt(path);
        if (mount != nullptr && mount->pseudo) {
            std::lock_guard<std::mutex> guard(tables);
            out.unwatchedTrees.push_back(path);
            return;
        }
        base::UniqueFd fd(::open(path.c_str(), kDirectoryFlags));
        if (!fd) {
            if (errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
                std::lock_guard<std::mutex> guard(tables);
                out.unwatchedTrees.push_back(path); // gone or replaced: its parent's events tell
            }
            return;
        }
        const std::string magic = "/proc/self/fd/" + std::to_string(fd.get());
        const int wd = ::inotify_add_watch(m_Fd.get(), magic.c_str(), kWatchMask);
        {
            std::lock_guard<std::mutex> guard(tables);
            if (wd < 0) {
                out.unwatchedTrees.push_back(path);
                return;
            }
            if (!remember(wd, fd.get(), path))
                return;
        }
        int error = 0;
        while (stream.readBatch(fd.get(), batch, error)) {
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

    // False when the directory open as `fd` is followed at another path that still leads to it
    // (a bind mount): it is followed where it was met first.
    bool remember(int wd, int fd, const std::string& path) {
        auto known = m_Paths.find(wd);
        if (known != m_Paths.end() && known->second != path) {
            struct stat here, there;
            if (::fstat(fd, &here) == 0 && ::stat(known->second.c_str(), &there) == 0 &&
                here.st_dev == there.st_dev && here.st_ino == there.st_ino)
                return false;
            m_Watches.erase(known->second); // moved while its events were lost
        }
        auto previous = m_Watches.find(path);
        if (previous != m_Watches.end() && previous->second != wd) {
            ::inotify_rm_watch(m_Fd.get(), previous->second); // a directory this one replaced
            m_Paths.erase(previous->second);
        }
        m_Paths[wd] = path;
        m_Watches[path] = wd;
        return true;
    }

    void forgetWatch(int wd) {
        auto found = m_Paths.find(wd);
        if (found == m_Paths.end())
            return;
        auto watch = m_Watches.find(found->second);
        if (watch != m_Watches.end() && watch->second == wd)
            m_Watches.erase(watch);
        m_Paths.erase(found);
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
        for (auto it = m_Watches.lower_bound(from); it != m_Watches.end() && isInTree(it->first, from);)
            moved.emplace_back(to + it->first.substr(from.size()), it->second), it = m_Watches.erase(it);
        for (auto& entry : moved) {
            m_Paths[entry.second] = entry.first;
            m_Watches[entry.first] = entry.second;
        }
    }

    base::UniqueFd m_Fd;
    std::vector<std::string> m_Roots;
    std::unordered_map<int, std::string> m_Paths; // watch -> directory, ending with "/"
    std::map<std::string, int> m_Watches;         // directory -> watch; a tree is one range
    std::unordered_map<uint32_t, std::string> m_MovedAway;
};

} // namespace

std::unique_ptr<ChangeNotifier> makeInotifyNotifier() {
    base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd)
        return nullptr;
    return std::make_unique<InotifyNotifier>(std::move(fd));
}

} // namespace fsscan
