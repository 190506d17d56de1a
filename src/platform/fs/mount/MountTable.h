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
    bool empty() const { return m_Mounts.empty(); }
    const std::vector<Mount>& mounts() const { return m_Mounts; }

private:
    std::vector<Mount> m_Mounts;
    std::unordered_map<std::string_view, size_t> m_ByPath;
};

} // namespace fsscan
