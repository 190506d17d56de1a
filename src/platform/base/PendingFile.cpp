#include "base/PendingFile.h"

#include "base/DirectoryNames.h"
#include "fss_config.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

#if FSS_HAVE_O_TMPFILE
// Set once an unnamed file could not be made or given a name here: every later file of the
// process gets a temporary name from the start.
std::atomic<bool> g_UnnamedFilesUnusable{false};
#endif

std::string randomSuffix() {
    static std::atomic<unsigned> counter{0};
    const auto ticks =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    char text[64];
    std::snprintf(text, sizeof text, "%d-%u-%llx", static_cast<int>(::getpid()), counter.fetch_add(1), ticks);
    return text;
}

} // namespace

PendingFile::~PendingFile() { discard(); }

bool PendingFile::create(int directoryFd, const std::string& temporaryPrefix, mode_t mode) {
    discard();
    m_Directory = directoryFd;
    m_Prefix = temporaryPrefix;
#if FSS_HAVE_O_TMPFILE
    if (!g_UnnamedFilesUnusable.load(std::memory_order_relaxed)) {
        m_Fd.reset(::openat(directoryFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (m_Fd)
            return ::fchmod(m_Fd.get(), mode) == 0;
        // The file system has no unnamed files; any other error is the directory's.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            return false;
        g_UnnamedFilesUnusable.store(true, std::memory_order_relaxed);
    }
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = m_Prefix + randomSuffix();
        m_Fd.reset(
            ::openat(directoryFd, name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, mode));
        if (!m_Fd && errno == EEXIST)
            continue;
        if (!m_Fd)
            return false;
        m_TemporaryName = name;
        // Held until the file is committed or removed; a killed writer's lock goes with it.
        if (::flock(m_Fd.get(), LOCK_EX) != 0 || ::fchmod(m_Fd.get(), mode) != 0) {
            discard();
            return false;
        }
        return true;
    }
    errno = EEXIST;
    return false;
}

// An unnamed file gets a temporary name first: linkat cannot replace a name.
bool PendingFile::nameTemporarily() {
    if (!m_TemporaryName.empty())
        return true;
#if FSS_HAVE_O_TMPFILE
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = m_Prefix + randomSuffix();
        // AT_EMPTY_PATH needs a capability; the descriptor's /proc link does not.
        if (::linkat(m_Fd.get(), "", m_Directory, name.c_str(), AT_EMPTY_PATH) != 0) {
            const std::string self = "/proc/self/fd/" + std::to_string(m_Fd.get());
            if (errno == EEXIST ||
                ::linkat(AT_FDCWD, self.c_str(), m_Directory, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
                if (errno == EEXIST)
                    continue;
                g_UnnamedFilesUnusable.store(true, std::memory_order_relaxed);
                return false;
            }
        }
        m_TemporaryName = name;
        return true;
    }
    errno = EEXIST;
#endif
    return false;
}

bool PendingFile::commit(const std::string& name) {
    if (!m_Fd || (::flock(m_Fd.get(), LOCK_EX) != 0) || !nameTemporarily()) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    if (::renameat(m_Directory, m_TemporaryName.c_str(), m_Directory, name.c_str()) != 0) {
        const int error = errno;
        discard();
        errno = error;
        return false;
    }
    m_TemporaryName.clear();
    m_Fd.reset();
    return true;
}

void PendingFile::discard() {
    if (!m_TemporaryName.empty())
        ::unlinkat(m_Directory, m_TemporaryName.c_str(), 0);
    m_TemporaryName.clear();
    m_Fd.reset();
}

void removeAbandonedFiles(int directoryFd, const std::string& temporaryPrefix) {
    for (const std::string& name : directoryNames(directoryFd)) {
        if (name.compare(0, temporaryPrefix.size(), temporaryPrefix) != 0)
            continue;
        const UniqueFd file(
            ::openat(directoryFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat opened {};
        struct stat named {};
        // Still the file of that name, and no writer holds it.
        if (file && ::flock(file.get(), LOCK_EX | LOCK_NB) == 0 && ::fstat(file.get(), &opened) == 0 &&
            ::fstatat(directoryFd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            ::unlinkat(directoryFd, name.c_str(), 0);
    }
}

} // namespace base
