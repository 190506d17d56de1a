#include "base/DirectoryNames.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace base {

std::vector<std::string> directoryNames(int directoryFd) {
    std::vector<std::string> names;
    // A descriptor of its own: closedir closes it, the caller's stays open and unmoved.
    const int listing = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0)
        return names;
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const struct dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

} // namespace base
