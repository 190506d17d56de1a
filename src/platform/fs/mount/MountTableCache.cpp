#include "mount/MountTableCache.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace fsscan {

namespace {

std::string readFrom(int fd) {
    std::string text;
    if (::lseek(fd, 0, SEEK_SET) != 0)
        return text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

struct Cache {
    std::mutex mutex;
    int fd = -1; // kept open for the life of the process, to be polled
    std::shared_ptr<const MountTable> table;
};

} // namespace

std::shared_ptr<const MountTable> currentMountTable() {
    static Cache* cache = new Cache; // never destroyed: callers may run during exit
    std::lock_guard<std::mutex> guard(cache->mutex);
    if (cache->fd < 0) {
        cache->fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
        if (cache->fd < 0)
            return std::make_shared<const MountTable>();
    } else if (cache->table) {
        struct pollfd watch {cache->fd, POLLPRI, 0};
        if (::poll(&watch, 1, 0) == 0)
            return cache->table;
    }
    cache->table = std::make_shared<const MountTable>(MountTable::parse(readFrom(cache->fd)));
    return cache->table;
}

} // namespace fsscan
