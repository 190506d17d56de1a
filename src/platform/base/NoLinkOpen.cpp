#include "base/NoLinkOpen.h"

#include "base/UniqueFd.h"
#include "fss_config.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>

#if FSS_HAVE_OPENAT2
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace base {

namespace {

constexpr int kStepFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;

// One component at a time: every directory on the way is opened with O_NOFOLLOW|O_DIRECTORY
// relative to the one before, so a link in the path stops the walk.
int openByComponents(int directoryFd, std::string_view relative, int flags) {
    std::string component;
    UniqueFd current;
    int at = directoryFd;
    size_t begin = 0;
    while (true) {
        while (begin < relative.size() && relative[begin] == '/')
            ++begin;
        size_t end = relative.find('/', begin);
        if (end == std::string_view::npos)
            end = relative.size();
        size_t next = end;
        while (next < relative.size() && relative[next] == '/')
            ++next;
        const bool last = next == relative.size();
        component.assign(relative.substr(begin, end - begin));
        if (component.empty())
            component = ".";
        const int fd = ::openat(at, component.c_str(), last ? flags | O_NOFOLLOW | O_CLOEXEC : kStepFlags);
        if (fd < 0)
            return -1;
        if (last)
            return fd;
        current.reset(fd);
        at = fd;
        begin = next;
    }
}

#if FSS_HAVE_OPENAT2
// Kernels before 5.6 (and some sandboxes) do not know the call; asked once per process.
std::atomic<bool> g_Openat2Missing{false};

// The kernel's resolver with RESOLVE_NO_SYMLINKS; false when it cannot be asked.
bool openByKernel(int directoryFd, std::string_view relative, int flags, int& fd) {
    if (g_Openat2Missing.load(std::memory_order_relaxed) || relative.size() >= PATH_MAX)
        return false;
    std::string path(relative);
    while (!path.empty() && path.front() == '/')
        path.erase(0, 1);
    if (path.empty())
        path = ".";
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long result = ::syscall(SYS_openat2, directoryFd, path.c_str(), &how, sizeof how);
    if (result >= 0) {
        fd = static_cast<int>(result);
        return true;
    }
    if (errno == ENOSYS) {
        g_Openat2Missing.store(true, std::memory_order_relaxed);
        return false;
    }
    // A sandbox may refuse the call itself; the components still tell.
    if (errno == EPERM || errno == E2BIG || errno == ENAMETOOLONG)
        return false;
    fd = -1;
    return true;
}
#endif

} // namespace

int openNoLinks(int directoryFd, std::string_view relative, int flags) {
#if FSS_HAVE_OPENAT2
    int fd = -1;
    if (openByKernel(directoryFd, relative, flags, fd))
        return fd;
#endif
    return openByComponents(directoryFd, relative, flags);
}

} // namespace base
