// fanotify with file-system marks: one group per file system in the watched trees, each
// reporting the directory (as a file handle) and the name of every entry that changes. A handle
// is opened and its path read back at the time of reading, so renames need no bookkeeping.

#include "live/ChangeNotifier.h"

#include "ScanTrace.h"
#include "base/UniqueFd.h"
#include "mount/MountTableCache.h"
#include "scope/ScanScope.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/fanotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace fsscan {

namespace {

constexpr uint64_t kEventMask =
    FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_ATTRIB | FAN_ONDIR;
constexpr unsigned kInitFlags = FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC | FAN_NONBLOCK;

base::UniqueFd openGroup() { return base::UniqueFd(::fanotify_init(kInitFlags, O_RDONLY | O_LARGEFILE)); }

class FanotifyNotifier : public ChangeNotifier {
public:
    const char* name() const override { return "fanotify"; }

    std::vector<int> descriptors() const override {
        std::vector<int> fds;
        for (const auto& group : m_Groups)
            fds.push_back(group.second.fd.get());
        return fds;
    }

    void watch(const std::string& root, const Deadline&, unsigned, ChangeBatch& out) override {
        const std::shared_ptr<const MountTable> mounts = currentMountTable();
        // Without a mount table nothing can be placed, and nothing followed is known gone.
        if (mounts->mounts().empty()) {
            out.unwatchedTrees.push_back(root);
            return;
        }
        // A file system unmounted (or moved with a renamed directory) since leaves its group
        // behind, and its device number may come back for another one, which that group would
        // not see. Its trees are followed no more, where they are still directories of their own.
        for (auto it = m_Groups.begin(); it != m_Groups.end();) {
            const Mount* still = mounts->mountAt(it->second.mountPath);
            if (still != nullptr && still->device == it->first) {
                ++it;
                continue;
            }
            for (const std::string& tree : it->second.trees)
                if (realDirectory(tree) == tree) // a directory a walk reads, reached by no link
                    out.unwatchedTrees.push_back(tree);
            countAsRead(queuedOn(it->second.fd.get())); // never to be read
            it = m_Groups.erase(it);
        }
        const Mount* holding = mounts->mountHolding(root);
        if (holding == nullptr) {
            out.unwatchedTrees.push_back(root);
            return;
        }
        const size_t refusedBefore = out.unwatchedTrees.size();
        mark(*holding, root, out);
        for (const Mount& mount : mounts->mounts()) {
            if (mount.path.size() <= root.size() || !isInTree(mount.path, root))
                continue;
            // A handle is named by a path below the mount its group was made for: what changes
            // under another mount of the same file system (a bind mount) is named elsewhere.
            const auto group = m_Groups.find(mount.device);
            if (group != m_Groups.end() && group->second.mountPath != mount.path)
                out.unwatchedTrees.push_back(mount.path);
            else
                mark(mount, mount.path, out);
        }
        if (!scanTracer()->enabled(TRACE_PROGRESS))
            return;
        Trace trace(scanTracer(), L"fsscan::FanotifyNotifier::watch()");
        trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
            << "Following " << root.c_str()
            << " with fanotify: " << static_cast<unsigned long>(m_Groups.size()) << " file systems marked, "
            << static_cast<unsigned long>(out.unwatchedTrees.size() - refusedBefore) << " trees refused"
            << Trace::Modifier(0);
    }

    size_t heldBytes() const override {
        size_t bytes = 0;
        for (const auto& group : m_Groups)
            bytes += group.second.pathBytes;
        return bytes;
    }

    QueueMark consumed() const override { return m_Consumed; }
    QueueMark readingPast() const override {
        QueueMark past = m_Consumed;
        for (const auto& group : m_Groups)
            past = past + queuedOn(group.second.fd.get());
        return past;
    }
    bool drained() const override {
        for (const auto& group : m_Groups)
            if (queuedOn(group.second.fd.get()).bytes != 0)
                return false;
        return true;
    }

    void read(int fd, ChangeBatch& out, BatchBudget& budget) override {
        Group* group = groupOf(fd);
        if (group == nullptr)
            return;
        m_PathLimit = budget.limit();
        // Open while the events are read only: a directory held open would keep its file
        // system from being unmounted.
        group->mountFd.reset(::open(group->mountPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        alignas(8) char buffer[256 * 1024];
        readQueueBounded(fd, buffer, sizeof buffer, [&](size_t count) {
            m_Consumed.bytes += count;
            // Events follow each other at 4-byte steps; the 8-byte mask is copied out.
            for (size_t at = 0; at + sizeof(fanotify_event_metadata) <= count;) {
                fanotify_event_metadata event;
                std::memcpy(&event, buffer + at, sizeof event);
                if (event.event_len < sizeof event || at + event.event_len > count)
                    break;
                ++m_Consumed.events;
                handle(*group, event, buffer + at, out);
                budget.keep(out);
                at += event.event_len;
            }
        });
        group->mountFd.reset();
    }

private:
    struct Group {
        base::UniqueFd fd;
        std::string mountPath;
        base::UniqueFd mountFd; // opens the handles of this file system while events are read
        // Handle bytes -> directory path, kept until a directory is renamed or deleted: most
        // events of a busy file system fall in directories seen a moment before.
        std::unordered_map<std::string, std::string> paths;
        size_t pathBytes = 0;           // of `paths`
        std::vector<std::string> trees; // the watched trees on it
    };

    Group* groupOf(int fd) {
        for (auto& group : m_Groups)
            if (group.second.fd.get() == fd)
                return &group.second;
        return nullptr;
    }

    // Some kernels count each event queued by its fixed part alone, others by all of it, as
    // read hands it over: read past it in both units, it has been read in either case.
    static QueueMark queuedOn(int fd) {
        int bytes = 0;
        if (::ioctl(fd, FIONREAD, &bytes) != 0 || bytes <= 0)
            return QueueMark{};
        return QueueMark{static_cast<uint64_t>(bytes), static_cast<uint64_t>(bytes) / FAN_EVENT_METADATA_LEN};
    }
    void countAsRead(const QueueMark& queued) { m_Consumed = m_Consumed + queued; }

    void mark(const Mount& mount, const std::string& tree, ChangeBatch& out) {
        if (!reportsEveryChange(mount)) {
            out.unwatchedTrees.push_back(tree);
            return;
        }
        auto found = m_Groups.find(mount.device);
        if (found == m_Groups.end()) {
            Group group;
            group.fd = openGroup();
            group.mountPath = mount.path;
            if (!group.fd || ::fanotify_mark(group.fd.get(), FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kEventMask,
                                             AT_FDCWD, mount.path.c_str()) != 0) {
                out.unwatchedTrees.push_back(tree);
                return;
            }
            found = m_Groups.emplace(mount.device, std::move(group)).first;
        }
        for (const std::string& known : found->second.trees)
            if (isInTree(tree, known))
                return;
        found->second.trees.push_back(tree);
    }

    bool inTrees(const Group& group, const std::string& path) const {
        for (const std::string& tree : group.trees)
            if (isInTree(path, tree))
                return true;
        return false;
    }

    static void forgetPaths(Group& group) {
        group.paths.clear();
        group.pathBytes = 0;
    }

    void handle(Group& group, const fanotify_event_metadata& event, const char* bytes, ChangeBatch& out) {
        if (event.fd >= 0)
            ::close(event.fd); // not asked for with these flags, closed all the same
        if (event.mask & FAN_Q_OVERFLOW) {
            forgetPaths(group); // the renames among the lost events are not known
            out.staleTrees.insert(out.staleTrees.end(), group.trees.begin(), group.trees.end());
            return;
        }
        const char* info = bytes + event.metadata_len;
        const char* end = bytes + event.event_len;
        while (info + sizeof(fanotify_event_info_header) <= end) {
            const auto* header = reinterpret_cast<const fanotify_event_info_header*>(info);
            if (header->len == 0 || info + header->len > end)
                break;
            if (header->info_type == FAN_EVENT_INFO_TYPE_DFID_NAME)
                entry(group, event.mask, *reinterpret_cast<const fanotify_event_info_fid*>(info),
                      info + header->len, out);
            info += header->len;
        }
    }

    void entry(Group& group, uint64_t mask, const fanotify_event_info_fid& fid, const char* end,
               ChangeBatch& out) {
        auto* handle = reinterpret_cast<const file_handle*>(fid.handle);
        const char* handleBytes = reinterpret_cast<const char*>(handle);
        const size_t handleSize = sizeof(file_handle) + handle->handle_bytes;
        if (handleBytes + handleSize >= end) {
            out.staleTrees.insert(out.staleTrees.end(), group.trees.begin(), group.trees.end());
            return;
        }
        const char* name = handleBytes + handleSize;
        const std::string key(handleBytes, handleSize);
        auto known = group.paths.find(key);
        if (known == group.paths.end()) {
            std::string directory;
            if (!resolve(group, *handle, directory)) {
                out.staleTrees.insert(out.staleTrees.end(), group.trees.begin(), group.trees.end());
                return;
            }
            const size_t cost = kPathItemBytes + key.size() + directory.size();
            if (heldBytes() + cost > m_PathLimit)
                for (auto& each : m_Groups)
                    forgetPaths(each.second);
            known = group.paths.emplace(key, std::move(directory)).first;
            group.pathBytes += cost;
        }
        const std::string directory = known->second;
        const bool isDirectory = (mask & FAN_ONDIR) != 0;
        // A directory renamed or deleted changes the paths of the handles read so far.
        if (isDirectory && (mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE)))
            forgetPaths(group);
        out.directoriesMoved =
            out.directoriesMoved || (isDirectory && (mask & (FAN_MOVED_FROM | FAN_MOVED_TO)));
        if (directory.empty())
            return; // gone since: its removal is reported of its own parent
        const std::string path =
            std::strcmp(name, ".") == 0 ? directory.substr(0, directory.size() - 1) : directory + name;
        if ((mask & (FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE | FAN_CREATE)) != 0)
            noteRootPathChange(path, group.trees);
        if (!inTrees(group, path))
            return;
        if (isDirectory && (mask & FAN_ATTRIB))
            out.staleTrees.push_back(path + "/");
        else
            out.entries.push_back(path);
    }

    // The path of an open directory, as the kernel names it; false when it cannot.
    static bool pathOf(int fd, std::string& path) {
        char target[PATH_MAX + 1];
        const std::string magic = "/proc/self/fd/" + std::to_string(fd);
        const ssize_t length = ::readlink(magic.c_str(), target, PATH_MAX);
        if (length <= 0 || length >= PATH_MAX || target[0] != '/')
            return false;
        path.assign(target, static_cast<size_t>(length));
        return true;
    }

    // The directory's path now, ending with "/"; empty when it is gone or outside the watched
    // trees. False when it cannot be told.
    bool resolve(const Group& group, const file_handle& handle, std::string& directory) {
        // Decoding a handle allocates in the kernel, which fails now and then on a loaded
        // machine; a failure that stays costs a walk of the file system's trees.
        constexpr int kTries = 3;
        base::UniqueFd fd;
        for (int attempt = 0; attempt < kTries && !fd; ++attempt) {
            fd.reset(::open_by_handle_at(group.mountFd.get(), const_cast<file_handle*>(&handle),
                                         O_PATH | O_CLOEXEC));
            if (!fd && errno != ENOMEM)
                break;
        }
        if (!fd)
            return errno == ESTALE || errno == ENOENT;
        if (!pathOf(fd.get(), directory)) {
            // Too deep to be named: what matters is whether its nearest nameable ancestor lies
            // outside every watched tree, and then its events are of no interest.
            base::UniqueFd up(::openat(fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            while (up && !pathOf(up.get(), directory))
                up.reset(::openat(up.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!up)
                return false;
            if (directory != "/")
                directory.push_back('/');
            for (const std::string& tree : group.trees)
                if (isInTree(directory, tree) || isInTree(tree, directory))
                    return false;
            directory.clear();
            return true;
        }
        static const std::string kDeleted = " (deleted)";
        if (directory.size() > kDeleted.size() &&
            directory.compare(directory.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0) {
            struct stat status;
            if (::fstat(fd.get(), &status) == 0 && status.st_nlink == 0) {
                directory.clear();
                return true;
            }
        }
        if (directory != "/")
            directory.push_back('/');
        return true;
    }

    std::unordered_map<dev_t, Group> m_Groups;
    QueueMark m_Consumed;
    size_t m_PathLimit = 0; // of all groups' paths, set by the budget of each read
};

} // namespace

std::unique_ptr<ChangeNotifier> makeFanotifyNotifier() {
    if (!openGroup())
        return nullptr;
    return std::make_unique<FanotifyNotifier>();
}

} // namespace fsscan
