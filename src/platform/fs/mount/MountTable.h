// The mounted file systems, as /proc/self/mountinfo lists them, and what kind each is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

namespace fsscan {

// proc, sysfs, cgroup and the like: no files of the machine's own.
bool isPseudoFileSystem(std::string_view type);
// nfs, cifs, 9p, fuse.sshfs and the like.
bool isNetworkFileSystem(std::string_view type);

struct Mount {
    std::string path; // ends with "/"
    std::string type; // as the mount table names it, e.g. "ext4", "fuse.sshfs"
    dev_t device = 0;
    bool pseudo = false;
    bool network = false;
    bool automount = false;
    // Another mount shows the same device: its directories may be reached twice.
    bool sharedDevice = false;
};

// The kernel reports every change of the file system's entries to a notifier: not where they
// may change from elsewhere (a network or FUSE file system, the lower layers of an overlay), and
// not on a pseudo file system.
bool reportsEveryChange(const Mount& mount);

class MountTable {
public:
    MountTable() = default;
    // Moves keep the mounts in place, so the index of views into them stays valid.
    MountTable(MountTable&&) = default;
    MountTable& operator=(MountTable&&) = default;
    MountTable(const MountTable&) = delete;
    MountTable& operator=(const MountTable&) = delete;

    // From the text of a mountinfo file.
    static MountTable parse(std::string_view mountinfo);

    // The mount whose root is `path` (ending with "/"), the last one mounted there; or null.
    const Mount* mountAt(std::string_view path) const;
    // The mount that holds `path` (ending with "/"): the longest mount path above it; or null.
    const Mount* mountHolding(std::string_view path) const;
    // The mounts below `path` (ending with "/", a mount point that a walk does not enter) that
    // the walk still reaches through it: each visible, entered (`enters`), and separated from
    // `path` only by mounts that are left out too and may be passed. A network file system or an
    // automount point is never passed: opening its directories may wait for a server or mount
    // something. Sorted by path.
    template <typename Enters>
    std::vector<const Mount*> mountsBeyond(std::string_view path, Enters enters) const {
        std::vector<const Mount*> out;
        const Mount* point = mountAt(path);
        if (point == nullptr || !passable(*point))
            return out;
        for (const Mount* mount : visibleBelow(path)) {
            if (!enters(*mount))
                continue;
            bool reached = true;
            for (const Mount* between = holderAbove(*mount);
                 reached && between != nullptr && between->path.size() > path.size();
                 between = holderAbove(*between))
                reached = !enters(*between) && passable(*between);
            if (reached)
                out.push_back(mount);
        }
        return out;
    }
    bool empty() const { return m_Mounts.empty(); }
    const std::vector<Mount>& mounts() const { return m_Mounts; }

private:
    static bool passable(const Mount& mount) { return !mount.network && !mount.automount; }
    // Visible mounts strictly below `path`, sorted by path.
    std::vector<const Mount*> visibleBelow(std::string_view path) const;
    // The mount holding the directory on which `mount` is mounted.
    const Mount* holderAbove(const Mount& mount) const;

    std::vector<Mount> m_Mounts;
    std::unordered_map<std::string_view, size_t> m_ByPath;
};

} // namespace fsscan
