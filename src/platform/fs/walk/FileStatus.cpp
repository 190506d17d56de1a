#include "walk/FileStatus.h"

#include "fss_config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fsscan {

#if FSS_HAVE_STATX

namespace {

bool statxAt(int directoryFd, const char* name, int flags, FileStatus& status) {
    struct statx buffer {};
    if (::statx(directoryFd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME, &buffer) !=
        0)
        return false;
    status.mode = buffer.stx_mode;
    status.device = makedev(buffer.stx_dev_major, buffer.stx_dev_minor);
    status.inode = buffer.stx_ino;
    status.size = buffer.stx_size;
    status.createTime =
        (buffer.stx_mask & STATX_BTIME) != 0 ? buffer.stx_btime.tv_sec : buffer.stx_ctime.tv_sec;
    status.accessTime = buffer.stx_atime.tv_sec;
    status.modifyTime = buffer.stx_mtime.tv_sec;
    return true;
}

} // namespace

bool statEntry(int directoryFd, const char* name, FileStatus& status) {
    return statxAt(directoryFd, name, AT_SYMLINK_NOFOLLOW, status);
}

bool statOpenDirectory(int fd, FileStatus& status) { return statxAt(fd, "", AT_EMPTY_PATH, status); }

#else

namespace {

void copy(const struct stat& buffer, FileStatus& status) {
    status.mode = buffer.st_mode;
    status.device = buffer.st_dev;
    status.inode = buffer.st_ino;
    status.size = static_cast<uint64_t>(buffer.st_size);
    status.createTime = buffer.st_ctime;
    status.accessTime = buffer.st_atime;
    status.modifyTime = buffer.st_mtime;
}

} // namespace

bool statEntry(int directoryFd, const char* name, FileStatus& status) {
    struct stat buffer {};
    if (::fstatat(directoryFd, name, &buffer, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    copy(buffer, status);
    return true;
}

bool statOpenDirectory(int fd, FileStatus& status) {
    struct stat buffer {};
    if (::fstat(fd, &buffer) != 0)
        return false;
    copy(buffer, status);
    return true;
}

#endif

} // namespace fsscan
