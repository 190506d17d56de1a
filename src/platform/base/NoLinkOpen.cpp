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

namespace {

// A directory, its parent and one more: enough to walk down a tree and across siblings.
constexpr size_t kMostKept = 3;
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOCTTY;

std::string_view trimmedOfSlashes(std::string_view path) {
    while (!path.empty() && path.front() == '/')
        path.remove_prefix(1);
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

bool holds(std::string_view outer, std::string_view inner) {
    return outer.empty() || (inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
                             inner[outer.size()] == '/');
}

} // namespace

int NoLinkDirectories::open(std::string_view relative) {
    const std::string_view path = trimmedOfSlashes(relative);
    while (!m_Kept.empty() && m_Kept.back().path != path && !holds(m_Kept.back().path, path))
        m_Kept.pop_back();
    if (!m_Kept.empty() && m_Kept.back().path == path)
        return m_Kept.back().fd.get();
    // The parent first, so that the directory's siblings open from it.
    const size_t slash = path.rfind('/');
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    if (!parent.empty() && (m_Kept.empty() || m_Kept.back().path != parent) && openBelow(parent) < 0)
        return -1;
    return openBelow(path);
}

// Opens `path` from the innermost kept directory, which holds it.
int NoLinkDirectories::openBelow(std::string_view path) {
    const int from = m_Kept.empty() ? m_Root : m_Kept.back().fd.get();
    const std::string_view rest =
        m_Kept.empty() || m_Kept.back().path.empty() ? path : path.substr(m_Kept.back().path.size() + 1);
    UniqueFd fd(openNoLinks(from, rest, kDirectoryFlags));
    // Short of descriptors, the outer kept directories go first; the one opened from stays.
    while (!fd && (errno == EMFILE || errno == ENFILE) && m_Kept.size() > 1) {
        m_Kept.erase(m_Kept.begin());
        fd.reset(openNoLinks(from, rest, kDirectoryFlags));
    }
    if (!fd)
        return -1;
    if (m_Kept.size() == kMostKept)
        m_Kept.erase(m_Kept.begin());
    m_Kept.push_back(Kept{std::string(path), std::move(fd)});
    return m_Kept.back().fd.get();
}

} // namespace base
