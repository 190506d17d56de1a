#include "base/TextFile.h"

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace base {

namespace {

bool refuseKind(const struct stat& status) {
    if (S_ISREG(status.st_mode))
        return false;
    errno = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    return true;
}

std::optional<TextFile> refuse(int error) {
    errno = error;
    return std::nullopt;
}

} // namespace

std::optional<TextFile> openTextFile(const char* path) {
    // The type is checked before the open, so no device is ever opened (opening one can have
    // effects of its own), and again on the open descriptor, so a swap between the two checks
    // cannot slip a FIFO or device in.
    struct stat status {};
    if (::stat(path, &status) != 0 || refuseKind(status))
        return std::nullopt;
    TextFile file{UniqueFd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC)), std::nullopt};
    const int descriptor = file.descriptor.get();
    if (!file.descriptor || ::fstat(descriptor, &status) != 0 || refuseKind(status))
        return std::nullopt;
    const off_t end = ::lseek(descriptor, 0, SEEK_END);
    if (end >= 0) {
        if (::lseek(descriptor, 0, SEEK_SET) != 0)
            return std::nullopt;
        file.length = static_cast<uint64_t>(end);
    } else if (errno != EINVAL) {
        return refuse(ESPIPE);
    }
    pollfd readiness{descriptor, POLLIN | POLLOUT, 0};
    if (::poll(&readiness, 1, 0) < 0)
        return std::nullopt;
    if ((readiness.revents & POLLIN) == 0)
        return refuse(EAGAIN);
    if (file.length && (readiness.revents & POLLOUT) == 0)
        return refuse(EINVAL);
    return file;
}

} // namespace base
