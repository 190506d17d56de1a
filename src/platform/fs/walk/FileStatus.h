// One lstat of a directory entry, relative to its open directory: the fields a record needs.
#pragma once

#include <cstdint>
#include <sys/types.h>

namespace fsscan {

struct FileStatus {
    mode_t mode = 0;
    dev_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    // Birth time where the file system keeps it, else the status change time.
    int64_t createTime = 0;
    int64_t accessTime = 0;
    int64_t modifyTime = 0;
};

// Does not follow a symbolic link. False (errno set) when the entry cannot be stat'ed.
bool statEntry(int directoryFd, const char* name, FileStatus& status);
// The directory open as `fd`.
bool statOpenDirectory(int fd, FileStatus& status);

} // namespace fsscan
