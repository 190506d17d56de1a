// A file that gets its name only once it is whole, so that a reader of the name sees the old
// file or the new one, never a part, and a writer killed at any point leaves nothing behind for
// good. Where the file system allows it the file has no name at all while it is written
// (O_TMPFILE); elsewhere it has a temporary name, and it is locked (flock) for as long as its
// writer holds it, so that the next writer can tell an abandoned temporary name and remove it.
#pragma once

#include "base/Export.h"
#include "base/UniqueFd.h"

#include <string>
#include <sys/types.h>

namespace base {

class BASE_API PendingFile {
public:
    PendingFile() = default;
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    // A file that was not committed is removed.
    ~PendingFile();

    // A new empty file with `mode` in the directory open as `directoryFd`, open for reading and
    // writing; temporary names begin with `temporaryPrefix`. False with errno set on failure.
    bool create(int directoryFd, const std::string& temporaryPrefix, mode_t mode);
    int fd() const { return m_Fd.get(); }

    // Gives the file `name`, replacing a file of that name in one step. False with errno set;
    // the file is then removed.
    bool commit(const std::string& name);

private:
    bool nameTemporarily();
    void discard();

    int m_Directory = -1;
    UniqueFd m_Fd;
    std::string m_Prefix;
    std::string m_TemporaryName; // empty while the file has no name
};

// Removes the files of the directory whose names begin with `temporaryPrefix` and that no
// writer holds: those of writers that were killed.
BASE_API void removeAbandonedFiles(int directoryFd, const std::string& temporaryPrefix);

} // namespace base
