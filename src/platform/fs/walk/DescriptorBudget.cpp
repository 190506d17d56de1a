#include "walk/DescriptorBudget.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace fsscan {

namespace {

// Open directories beyond this buy a walk nothing: the deepest ones are reopened cheaply.
constexpr size_t kMostUseful = 4096;
// Descriptors probed one by one where /proc/self/fd cannot be listed.
constexpr size_t kMostProbed = 65536;

size_t softLimit() {
    static std::once_flag raised;
    std::call_once(raised, [] {
        struct rlimit limits {};
        if (::getrlimit(RLIMIT_NOFILE, &limits) == 0 && limits.rlim_cur < limits.rlim_max) {
            limits.rlim_cur = limits.rlim_max;
            ::setrlimit(RLIMIT_NOFILE, &limits); // refused for an unlimited hard limit: keep the soft one
        }
    });
    struct rlimit limits {};
    if (::getrlimit(RLIMIT_NOFILE, &limits) != 0 || limits.rlim_cur == RLIM_INFINITY)
        return kMostProbed;
    return static_cast<size_t>(std::min<rlim_t>(limits.rlim_cur, kMostProbed));
}

size_t openDescriptors(size_t limit) {
    if (DIR* listing = ::opendir("/proc/self/fd")) {
        size_t count = 0;
        while (const struct dirent* entry = ::readdir(listing))
            if (entry->d_name[0] != '.')
                ++count;
        ::closedir(listing);
        return count > 0 ? count - 1 : 0; // not the listing's own
    }
    size_t count = 0;
    for (size_t fd = 0; fd < limit; ++fd)
        if (::fcntl(static_cast<int>(fd), F_GETFD) != -1)
            ++count;
    return count;
}

} // namespace

size_t walkDescriptorBudget() {
    const size_t limit = softLimit();
    const size_t inUse = openDescriptors(limit);
    const size_t free = limit > inUse ? limit - inUse : 0;
    const size_t margin = std::min(std::max<size_t>(16, limit / 8), free / 2);
    return std::clamp<size_t>(free - margin, 2, kMostUseful);
}

bool isResourceError(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM; }

void pauseForResources() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

} // namespace fsscan
