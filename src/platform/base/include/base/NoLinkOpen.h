// Opening a path below an open directory without following a symbolic link anywhere in it, so
// that whoever may rename or replace a directory of the path cannot send the caller elsewhere.
#pragma once

#include "base/Export.h"

#include "base/UniqueFd.h"

#include <string>
#include <string_view>
#include <vector>

namespace base {

// Opens `relative` (components separated by "/"; empty, or only "/": the directory itself)
// below the directory open as `directoryFd`. No component, the last included, may be a
// symbolic link: such a path fails with ELOOP, or ENOTDIR where a directory was needed.
// `flags` are open(2) flags without O_CREAT; O_NOFOLLOW and O_CLOEXEC are added. Answers the
// new descriptor, or -1 with errno set. Paths of any length are accepted.
BASE_API int openNoLinks(int directoryFd, std::string_view relative, int flags);

// Opens directories below one open root, one after another, as openNoLinks does. Each is opened
// from the innermost of the few directories last opened that holds it, and its parent is kept
// too, so a pass over the directories of a deep tree in walk order costs about one open each
// instead of one per component of every path.
class BASE_API NoLinkDirectories {
public:
    // `rootFd` stays the caller's and must outlive this object.
    explicit NoLinkDirectories(int rootFd) : m_Root(rootFd) {}

    // `relative`: below the root, components separated by "/". Answers a descriptor that this
    // object owns until the next call, or -1 with errno set.
    int open(std::string_view relative);

private:
    struct Kept {
        std::string path; // relative to the root, without leading or trailing "/"
        UniqueFd fd;
    };
    int openBelow(std::string_view path);

    int m_Root;
    std::vector<Kept> m_Kept; // each holds the one before it; a few at most
};

} // namespace base
