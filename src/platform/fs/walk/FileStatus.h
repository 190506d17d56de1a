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

// The stamp of the directory `name` in `directoryFd` (not following a link), or of the directory
// open as `fd`. False (errno set) when it cannot be stat'ed or is no directory.
bool stampDirectoryEntry(int directoryFd, const char* name, DirectoryStamp& stamp);
bool stampOpenDirectory(int fd, DirectoryStamp& stamp);

} // namespace fsscan
