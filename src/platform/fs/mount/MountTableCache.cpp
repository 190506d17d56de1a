/*
 * Reads the mount list afresh on each call, outside the lock, and compares it with the text behind
 * the cached table under the lock. A changed table replaces the cached pointer only, so callers
 * that hold the old one can go on using it.
 */
#include "mount/MountTableCache.h"

#include "base/UniqueFd.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace fsscan {

namespace {

std::string readMountInfo() {
    std::string text;
    const base::UniqueFd fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
    if (!fd)
        return text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // An error other than EINTR ends the text at what was read so far, just as the end of the
        // file does.
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    return text;
}

struct Cache {
    std::mutex mutex;
    std::string text;
    std::shared_ptr<const MountTable> table;
};

} // namespace

std::shared_ptr<const MountTable> currentMountTable() {
    static Cache* cache = new Cache; // never destroyed: callers may run during exit
    std::string text = readMountInfo();
    std::lock_guard<std::mutex> guard(cache->mutex);
    // The null test makes the first call parse even when the text is empty and so equals the
    // initial cache text.
    if (!cache->table || text != cache->text) {
        cache->table = std::make_shared<const MountTable>(MountTable::parse(text));
        cache->text = std::move(text);
    }
    return cache->table;
}

} // namespace fsscan
