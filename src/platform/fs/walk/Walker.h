// A parallel walk of directory trees. Each worker reads a directory (openat relative to its
// parent, getdents64 into a 64 KiB buffer), hands its files to the visitor and keeps the
// subdirectories on its own stack, newest first; a worker with more than one pending directory
// gives the older half to the shared stack while another worker waits for work. Idle workers
// block; nothing polls.
//
// The walker never follows a symbolic link and stats nothing but entries whose type the
// directory does not record. It knows no query: the visitor decides what to keep and where to
// go. Directories that could be reached twice (mount roots, file systems mounted more than once,
// or every directory when asked) are identified by device and inode and walked once, under the
// same path every time: the walk runs in stages (the roots, then each device mounted more than
// once, in mount-table order), and the earliest stage that reaches a directory walks it. A mount
// point the visitor does not cross is not read, but the file systems mounted below it that it
// does cross are reached through it. A directory that cannot be opened or read is skipped with
// a warning; the walk goes on.
//
// Descriptors stay within a budget taken from RLIMIT_NOFILE (walk/DescriptorBudget.h), with
// fewer workers when it is small: a directory that waits while its parent's descriptor was
// closed is opened again from an ancestor (walk/OpenDirectories.h), never dropped. A directory
// that cannot be opened or read for lack of descriptors or memory, after waiting for them, fails
// the walk with an error trace naming it.
#pragma once

#include "mount/MountTable.h"
#include "walk/Deadline.h"
#include "walk/WalkVisitor.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

namespace fsscan {

struct WalkRoot {
    std::string path; // absolute, ending with "/"; opened as given, links followed
    bool recursive = true;
    uint64_t cookie = 0;
    // The same directory without symbolic links, where the mount table is looked up; empty
    // when it is `path`.
    std::string realPath;

    static WalkRoot of(const std::string& path, const std::string& realPath, bool recursive,
                       uint64_t cookie) {
        return WalkRoot{path, recursive, cookie, realPath == path ? std::string() : realPath};
    }
};

// Running totals, for a progress display; updated in steps while the walk goes on.
struct WalkCounters {
    std::atomic<uint64_t> entries{0};
    std::atomic<uint64_t> directories{0};
};

struct WalkOptions {
    unsigned threads = 1;
    // Where other file systems are mounted; without one no mount point is recognised.
    const MountTable* mounts = nullptr;
    bool identifyEveryDirectory = false;
    Deadline deadline;
    WalkCounters* counters = nullptr;
};

enum class WalkOutcome { Completed, TimedOut, Failed };

WalkOutcome walk(const std::vector<WalkRoot>& roots, WalkVisitor& visitor, const WalkOptions& options);

} // namespace fsscan
