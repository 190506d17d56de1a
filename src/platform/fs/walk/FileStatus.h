// One lstat of a directory entry, relative to its open directory, written straight into the
// fields of its record.
#pragma once

#include "fs/FsFileInfo.h"
#include "walk/DirectoryStamp.h"
#include "walk/DirectoryStream.h"

#include <cstdint>

namespace fsscan {

// Does not follow a symbolic link. Fills the record's fields and the entry's type; false (errno
// set) when the entry cannot be stat'ed.
bool statEntry(int directoryFd, const char* name, FsRecordFields& fields, EntryType& type);
// The device and the whole inode number of the directory open as `fd`.
bool identifyOpenDirectory(int fd, uint64_t& device, uint64_t& inode);

// What a path leads to now, links and ancestors resolved by the kernel: the same path that
// leads to another directory, or to the same one through another mount, is told apart.
struct PathIdentity {
    bool exists = false;
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t mountId = 0; // 0 where the kernel does not tell

    bool operator==(const PathIdentity& other) const {
        return exists == other.exists && device == other.device && inode == other.inode &&
               mountId == other.mountId;
    }
    bool operator!=(const PathIdentity& other) const { return !(*this == other); }
};
PathIdentity identifyPath(const char* path);
// The mount at `path` (not triggering an automount), told apart from any mounted before it at the
// same path where the kernel gives mounts identities it never reuses; 0 when it cannot be told.
uint64_t identifyMount(const char* path);

// The stamp of the directory `name` in `directoryFd` (not following a link), or of the directory
// open as `fd`. False (errno set) when it cannot be stat'ed or is no directory.
bool stampDirectoryEntry(int directoryFd, const char* name, DirectoryStamp& stamp);
bool stampOpenDirectory(int fd, DirectoryStamp& stamp);

} // namespace fsscan
