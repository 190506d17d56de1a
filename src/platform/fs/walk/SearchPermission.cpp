#include "walk/SearchPermission.h"

#include "base/UniqueFd.h"

#include <cstdio>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fsscan {

namespace {

bool hasEffective(const __user_cap_data_struct (&data)[_LINUX_CAPABILITY_U32S_3], int capability) {
    return ((data[capability / 32].effective >> (capability % 32)) & 1) != 0;
}

// Whether the map (of users or of groups) of the process's user namespace maps every id to
// itself, as the first namespace does.
bool mapsEveryId(const char* map) {
    const base::UniqueFd fd(::open(map, O_RDONLY | O_CLOEXEC));
    if (!fd)
        return false;
    char text[128];
    const ssize_t size = ::read(fd.get(), text, sizeof text - 1);
    if (size <= 0)
        return false;
    text[size] = '\0';
    unsigned long inside = 1;
    unsigned long outside = 1;
    unsigned long count = 0;
    char after = '\0';
    return std::sscanf(text, " %lu %lu %lu %c", &inside, &outside, &count, &after) == 3 && inside == 0 &&
           outside == 0 && count == 4294967295UL;
}

} // namespace

bool searchesEveryDirectory() {
    __user_cap_header_struct header{};
    header.version = _LINUX_CAPABILITY_VERSION_3;
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // In a user namespace of its own, the capabilities reach only the files whose owner and
    // group the namespace maps.
    return (hasEffective(data, CAP_DAC_READ_SEARCH) || hasEffective(data, CAP_DAC_OVERRIDE)) &&
           mapsEveryId("/proc/self/uid_map") && mapsEveryId("/proc/self/gid_map");
}

} // namespace fsscan
