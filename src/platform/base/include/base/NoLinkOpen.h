// Opening a path below an open directory without following a symbolic link anywhere in it, so
// that whoever may rename or replace a directory of the path cannot send the caller elsewhere.
#pragma once

#include "base/Export.h"

#include <string_view>

namespace base {

// Opens `relative` (components separated by "/"; empty, or only "/": the directory itself)
// below the directory open as `directoryFd`. No component, the last included, may be a
// symbolic link: such a path fails with ELOOP, or ENOTDIR where a directory was needed.
// `flags` are open(2) flags without O_CREAT; O_NOFOLLOW and O_CLOEXEC are added. Answers the
// new descriptor, or -1 with errno set. Paths of any length are accepted.
BASE_API int openNoLinks(int directoryFd, std::string_view relative, int flags);

} // namespace base
