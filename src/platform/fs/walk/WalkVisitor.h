// What the walker tells its user, and what it is told back. Callbacks come from the walker's
// worker threads at the same time; `worker` (0 .. threads-1) names the calling one, so a
// visitor keeps one set of buffers per worker and needs no lock.
#pragma once

#include "mount/MountTable.h"
#include "walk/DirectoryStream.h"
#include "walk/FileStatus.h"

#include <cstdint>
#include <string_view>

namespace fsscan {

struct WalkEntry {
    std::string_view name;
    uint64_t inode = 0;
    EntryType type = EntryType::Other; // never Directory
    // Set when the walker had to stat the entry to learn its type.
    const FsRecordFields* fields = nullptr;
};

struct WalkDirectory {
    int fd = -1;           // open during the callback: stat entries relative to it; -1 for a
                           // directory on the way to a mount below a file system left out
    std::string_view path; // ends with "/"
    uint64_t cookie = 0;   // the visitor's own value for this directory
    uint32_t root = 0;     // index of the walk root it lies under
};

class WalkVisitor {
public:
    virtual ~WalkVisitor();

    // The entries of `directory` that are not directories, in one or more calls per directory.
    virtual void visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                            size_t count) = 0;
    // A subdirectory of a recursively walked directory: true walks it, with `cookie` as its own
    // value; false prunes it.
    virtual bool enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path,
                                std::string_view name, uint64_t& cookie) = 0;
    // A subdirectory on which another file system is mounted: true walks into it.
    virtual bool crossMount(const Mount& mount, uint32_t root) = 0;
    // A root, or a directory that enterDirectory took, whose entries the walk does not read: it
    // cannot be opened or searched, it is walked under another path (a bind mount, a loop), or
    // it only leads to file systems mounted below one left out. What the visitor holds of it is
    // not what lies there.
    virtual void skipDirectory(unsigned /*worker*/, uint64_t /*cookie*/) {}
};

} // namespace fsscan
