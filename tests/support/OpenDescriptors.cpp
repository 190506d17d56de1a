/*
 * Counts the process's open descriptors by listing /proc/self/fd.
 */
#include "support/OpenDescriptors.h"

#include <stdexcept>

#include <dirent.h>

namespace support {

int openDescriptorCount() {
    DIR* listing = ::opendir("/proc/self/fd");
    if (listing == nullptr)
        throw std::runtime_error("cannot list /proc/self/fd");
    int count = 0;
    while (const dirent* entry = ::readdir(listing))
        if (entry->d_name[0] != '.')
            ++count;
    ::closedir(listing);
    // The open listing is itself an entry: descriptors 0, 1, 2 and the listing count four and give
    // three.
    return count - 1;
}

} // namespace support
