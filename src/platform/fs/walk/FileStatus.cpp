/*
 * Turns one stat call on a directory entry, an open descriptor or a path into record fields, a
 * device and inode pair, a directory stamp or a mount id. Where statx is available it supplies
 * birth times and mount ids; the other branch gets by with the classic stat calls and offers the
 * same functions. Nothing is kept between calls, so workers may run them at the same time. The
 * functions that return bool write their outputs only after the stat succeeded and leave errno for
 * the caller, while the two that take a plain path report failure through an empty identity or 0.
 */
#include "walk/FileStatus.h"

#include "walk/DirectoryStamp.h"

#include "fss_config.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace fsscan {

namespace {

// Never answers Unknown: sockets, pipes and devices all become Other, so an entry that has been
// stat'ed needs no second look.
EntryType typeOfMode(mode_t mode) {
    if (S_ISDIR(mode))
        return EntryType::Directory;
    if (S_ISREG(mode))
        return EntryType::Regular;
    if (S_ISLNK(mode))
        return EntryType::SymbolicLink;
    return EntryType::Other;
}

// Times narrow to the record's 32 bits here and nowhere else.
void setFields(mode_t mode, uint64_t size, uint64_t inode, int64_t createTime, int64_t accessTime,
               int64_t modifyTime, FsRecordFields& fields, EntryType& type) {
    type = typeOfMode(mode);
    fields.attr = S_ISLNK(mode) ? FS_ATTRIBUTE_LINK : 0;
    fields.size = size;
    // Keeps the low 32 bits only: inode 4294967301 is stored as 5. Telling directories apart
    // therefore goes through identifyOpenDirectory or a stamp, which carry all 64 bits.
    fields.inode = static_cast<uint32_t>(inode);
    fields.createTime = static_cast<int32_t>(createTime);
    fields.accessTime = static_cast<int32_t>(accessTime);
    fields.modifyTime = static_cast<int32_t>(modifyTime);
}

} // namespace

#if FSS_HAVE_STATX

bool statEntry(int directoryFd, const char* name, FsRecordFields& fields, EntryType& type) {
    // Not cleared first: a statx that succeeds writes the whole buffer, and this runs once per
    // entry of a walk that reads fields.
    struct statx buffer;
    if (::statx(directoryFd, name, AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT,
                STATX_BASIC_STATS | STATX_BTIME, &buffer) != 0)
        return false;
    // A file system without birth times leaves STATX_BTIME out of the returned mask; the change
    // time then stands in, as it does in the build without statx.
    const int64_t createTime =
        (buffer.stx_mask & STATX_BTIME) != 0 ? buffer.stx_btime.tv_sec : buffer.stx_ctime.tv_sec;
    setFields(buffer.stx_mode, buffer.stx_size, buffer.stx_ino, createTime, buffer.stx_atime.tv_sec,
              buffer.stx_mtime.tv_sec, fields, type);
    return true;
}

bool identifyOpenDirectory(int fd, uint64_t& device, uint64_t& inode) {
    struct statx buffer {};
    if (::statx(fd, "", AT_EMPTY_PATH | AT_STATX_SYNC_AS_STAT, STATX_INO, &buffer) != 0)
        return false;
    // statx reports major and minor separately; makedev joins them into a dev_t, the form in which
    // stat gives a device.
    device = makedev(buffer.stx_dev_major, buffer.stx_dev_minor);
    inode = buffer.stx_ino;
    return true;
}

namespace {

bool stampOf(int fd, const char* name, int flags, DirectoryStamp& stamp) {
    struct statx buffer {};
    if (::statx(fd, name, flags | AT_STATX_SYNC_AS_STAT, STATX_TYPE | STATX_INO | STATX_CTIME, &buffer) != 0)
        return false;
    // The stat itself succeeded here, so errno has to be set by hand. With AT_SYMLINK_NOFOLLOW a
    // link to a directory also ends here, because its own mode is that of a link.
    if (!S_ISDIR(buffer.stx_mode)) {
        errno = ENOTDIR;
        return false;
    }
    // Starting from a fresh stamp also zeroes the unused field, which goes into the index file
    // with the rest.
    stamp = DirectoryStamp{};
    stamp.device = makedev(buffer.stx_dev_major, buffer.stx_dev_minor);
    stamp.inode = buffer.stx_ino;
    stamp.changeSeconds = buffer.stx_ctime.tv_sec;
    stamp.changeNanos = buffer.stx_ctime.tv_nsec;
    return true;
}

} // namespace

bool stampDirectoryEntry(int directoryFd, const char* name, DirectoryStamp& stamp) {
    return stampOf(directoryFd, name, AT_SYMLINK_NOFOLLOW, stamp);
}

bool stampOpenDirectory(int fd, DirectoryStamp& stamp) { return stampOf(fd, "", AT_EMPTY_PATH, stamp); }

#else

bool statEntry(int directoryFd, const char* name, FsRecordFields& fields, EntryType& type) {
    struct stat buffer {};
    if (::fstatat(directoryFd, name, &buffer, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // struct stat has no portable birth time, so the change time is passed as the creation time.
    setFields(buffer.st_mode, static_cast<uint64_t>(buffer.st_size), buffer.st_ino, buffer.st_ctime,
              buffer.st_atime, buffer.st_mtime, fields, type);
    return true;
}

bool identifyOpenDirectory(int fd, uint64_t& device, uint64_t& inode) {
    struct stat buffer {};
    if (::fstat(fd, &buffer) != 0)
        return false;
    device = buffer.st_dev;
    inode = buffer.st_ino;
    return true;
}

namespace {

bool stampOf(const struct stat& buffer, DirectoryStamp& stamp) {
    if (!S_ISDIR(buffer.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    stamp = DirectoryStamp{};
    stamp.device = buffer.st_dev;
    stamp.inode = buffer.st_ino;
    stamp.changeSeconds = buffer.st_ctim.tv_sec;
    stamp.changeNanos = static_cast<uint32_t>(buffer.st_ctim.tv_nsec);
    return true;
}

} // namespace

bool stampDirectoryEntry(int directoryFd, const char* name, DirectoryStamp& stamp) {
    struct stat buffer {};
    // When fstatat fails, stampOf is not reached and the errno of the call stands.
    return ::fstatat(directoryFd, name, &buffer, AT_SYMLINK_NOFOLLOW) == 0 && stampOf(buffer, stamp);
}

bool stampOpenDirectory(int fd, DirectoryStamp& stamp) {
    struct stat buffer {};
    return ::fstat(fd, &buffer) == 0 && stampOf(buffer, stamp);
}

#endif

// A path that cannot be stat'ed gives the default identity, with exists false and zeros elsewhere,
// so two failed lookups compare equal.
PathIdentity identifyPath(const char* path) {
    PathIdentity identity;
#if FSS_HAVE_STATX
    struct statx buffer {};
    if (::statx(AT_FDCWD, path, AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_MNT_ID, &buffer) == 0) {
        identity.exists = true;
        identity.device = makedev(buffer.stx_dev_major, buffer.stx_dev_minor);
        identity.inode = buffer.stx_ino;
        identity.mountId = (buffer.stx_mask & STATX_MNT_ID) != 0 ? buffer.stx_mnt_id : 0;
    }
#else
    struct stat buffer {};
    if (::stat(path, &buffer) == 0) {
        identity.exists = true;
        identity.device = buffer.st_dev;
        identity.inode = buffer.st_ino;
    }
#endif
    return identity;
}

uint64_t identifyMount(const char* path) {
#if FSS_HAVE_STATX
    // Mount ids are reused at once, the unique ones (Linux 6.8) never.
    constexpr unsigned kUniqueMountId = 0x4000;
    struct statx buffer {};
    // Both ids arrive in stx_mnt_id. A kernel that knows the unique kind puts that one there; an
    // older one ignores the unknown bit and gives the reusable id. AT_STATX_DONT_SYNC accepts
    // cached attributes, which spares a network file system a trip to its server.
    if (::statx(AT_FDCWD, path, AT_NO_AUTOMOUNT | AT_STATX_DONT_SYNC, STATX_MNT_ID | kUniqueMountId,
                &buffer) != 0)
        return 0;
    return (buffer.stx_mask & (STATX_MNT_ID | kUniqueMountId)) != 0 ? buffer.stx_mnt_id : 0;
#else
    static_cast<void>(path);
    return 0;
#endif
}

} // namespace fsscan
