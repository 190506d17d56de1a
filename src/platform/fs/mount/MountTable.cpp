/*
 * Turns the text of a mountinfo file into a table of mounts and answers which mount lies at, above
 * or below a path. The parser splits each line at blanks, undoes the escapes and classes the file
 * system by its type. Once the list is complete it marks shared devices and fills the index by
 * path. Lookups compare plain text, so paths on both sides end with "/". The index holds views
 * into the listed mounts and the queries return pointers to them, so both last only as long as the
 * table's mounts.
 */
#include "mount/MountTable.h"

#include <algorithm>
#include <sys/sysmacros.h>

namespace fsscan {

namespace {

bool inList(std::string_view type, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), type) != list.end();
}

// mountinfo writes blank, tab, newline and backslash as \ooo.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        const auto octal = [&](size_t k) { return field[k] >= '0' && field[k] <= '7'; };
        // Needs three octal digits after the backslash, so a shorter tail is copied as it stands.
        // For example, "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out.push_back(static_cast<char>((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 +
                                            (field[i + 3] - '0')));
            i += 3;
            continue;
        }
        out.push_back(field[i]);
    }
    return out;
}

// The fields are views into `line`, and runs of blanks yield no empty field. It must run before
// unescape, or a blank inside a mount path would split that path in two.
std::vector<std::string_view> splitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool parseDevice(std::string_view field, dev_t& device) {
    const size_t colon = field.find(':');
    if (colon == std::string_view::npos)
        return false;
    unsigned long major = 0;
    unsigned long minor = 0;
    // stoul throws when there are no digits or the number is too large; the caller then drops the
    // line, and `device` stays unset.
    try {
        major = std::stoul(std::string(field.substr(0, colon)));
        minor = std::stoul(std::string(field.substr(colon + 1)));
    } catch (...) {
        return false;
    }
    device = makedev(major, minor);
    return true;
}

} // namespace

// Matches whole names only. autofs is listed as well, so an automount point carries both the
// pseudo and the automount flag.
bool isPseudoFileSystem(std::string_view type) {
    return inList(type,
                  {"proc",      "sysfs",       "cgroup",   "cgroup2", "devtmpfs",   "devpts",  "securityfs",
                   "debugfs",   "tracefs",     "pstore",   "bpf",     "configfs",   "fusectl", "mqueue",
                   "hugetlbfs", "binfmt_misc", "efivarfs", "nsfs",    "rpc_pipefs", "autofs"});
}

bool isNetworkFileSystem(std::string_view type) {
    if (inList(type, {"nfs",       "nfs4",      "cifs",       "smb3",           "smbfs",     "9p",
                      "ceph",      "glusterfs", "afs",        "coda",           "ncpfs",     "lustre",
                      "gfs2",      "ocfs2",     "fuse.sshfs", "fuse.glusterfs", "fuse.ceph", "fuse.rclone",
                      "fuse.s3fs", "davfs",     "fuse.davfs2"}))
        return true;
    // Beyond the exact names, anything starting with "nfs" counts, and so does a "fuse." type with
    // sshfs anywhere in its name.
    return type.substr(0, 3) == "nfs" ||
           (type.substr(0, 5) == "fuse." && type.find("sshfs") != std::string_view::npos);
}

bool reportsEveryChange(const Mount& mount) {
    const std::string_view type = mount.type;
    return !mount.pseudo && !mount.network && type != "overlay" && type != "fuse" && type != "fuseblk" &&
           type.substr(0, 5) != "fuse.";
}

// A line: id parent major:minor root mount-point options [optional fields...] - type source super-options
MountTable MountTable::parse(std::string_view mountinfo) {
    MountTable table;
    size_t start = 0;
    while (start < mountinfo.size()) {
        size_t end = mountinfo.find('\n', start);
        if (end == std::string_view::npos)
            end = mountinfo.size();
        const std::vector<std::string_view> fields = splitBlanks(mountinfo.substr(start, end - start));
        start = end + 1;
        const auto separator = std::find(fields.begin(), fields.end(), std::string_view("-"));
        // Six fields come before the optional ones, so the separator is at index 6 at the
        // earliest, and a type must follow it. Other lines, such as an empty one, are skipped
        // without failing the parse.
        if (fields.size() < 6 || separator == fields.end() || separator + 1 == fields.end() ||
            separator - fields.begin() < 6)
            continue;
        Mount mount;
        if (!parseDevice(fields[2], mount.device))
            continue;
        mount.path = unescape(fields[4]);
        if (mount.path.empty() || mount.path[0] != '/')
            continue;
        // The closing slash makes prefix tests stop at whole names: "/home/" is no prefix of
        // "/home2/". The root is already "/" and stays so.
        if (mount.path.back() != '/')
            mount.path.push_back('/');
        mount.type = unescape(*(separator + 1));
        mount.pseudo = isPseudoFileSystem(mount.type);
        mount.network = isNetworkFileSystem(mount.type);
        mount.automount = mount.type == "autofs";
        table.m_Mounts.push_back(std::move(mount));
    }
    // Waits until the list is complete: a growing vector moves its strings, which could leave the
    // views used as keys dangling, and sharing is known only once all devices are counted.
    std::unordered_map<dev_t, size_t> perDevice;
    for (const Mount& mount : table.m_Mounts)
        ++perDevice[mount.device];
    for (size_t i = 0; i < table.m_Mounts.size(); ++i) {
        Mount& mount = table.m_Mounts[i];
        mount.sharedDevice = perDevice[mount.device] > 1;
        // Mounts at one path overwrite each other here, so the last listed wins and the earlier
        // ones are no longer found by path.
        table.m_ByPath[std::string_view(mount.path)] = i;
    }
    return table;
}

const Mount* MountTable::mountAt(std::string_view path) const {
    const auto found = m_ByPath.find(path);
    return found == m_ByPath.end() ? nullptr : &m_Mounts[found->second];
}

const Mount* MountTable::mountHolding(std::string_view path) const {
    // Cuts the path back one slash at a time, so the longest match comes first: for "/a/b/" it
    // tries "/a/b/", "/a/" and "/". A mount at the path itself counts as holding it.
    for (size_t length = path.size(); length > 0; --length) {
        if (path[length - 1] != '/')
            continue;
        if (const Mount* mount = mountAt(path.substr(0, length)))
            return mount;
    }
    return nullptr;
}

std::vector<const Mount*> MountTable::visibleBelow(std::string_view path) const {
    std::vector<const Mount*> out;
    // A mount covered by a later one at the same path is left out, since the lookup then returns
    // the other. The size test excludes `path` itself.
    for (const Mount& mount : m_Mounts)
        if (mount.path.size() > path.size() && mount.path.compare(0, path.size(), path) == 0 &&
            mountAt(mount.path) == &mount)
            out.push_back(&mount);
    std::sort(out.begin(), out.end(), [](const Mount* a, const Mount* b) { return a->path < b->path; });
    return out;
}

const Mount* MountTable::holderAbove(const Mount& mount) const {
    const std::string_view path(mount.path);
    // Drops the last name before looking up, or the mount would find itself: "/a/b/" has 5
    // characters, the search back from index 3 stops at 2, and "/a/" remains. "/" has nothing
    // above it.
    return path.size() <= 1 ? nullptr : mountHolding(path.substr(0, path.rfind('/', path.size() - 2) + 1));
}

} // namespace fsscan
