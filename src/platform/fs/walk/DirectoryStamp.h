// What a directory was when its entries were read. Every change to its entries (a name added,
// removed or renamed, an entry replaced by another of any type) moves the directory's change
// time, which no caller can set, so while the device, the inode and the change time stay the
// same, so do the names of its entries, their types and their inodes.
#pragma once

#include <cstdint>

namespace fsscan {

struct DirectoryStamp {
    uint64_t device = 0;
    uint64_t inode = 0; // 0: no stamp, nothing is proven
    int64_t changeSeconds = 0;
    uint32_t changeNanos = 0;
    uint32_t unused = 0; // zero; the stamp is part of the index file

    bool known() const { return inode != 0; }
    bool sameAs(const DirectoryStamp& other) const {
        return known() && device == other.device && inode == other.inode &&
               changeSeconds == other.changeSeconds && changeNanos == other.changeNanos;
    }

    // A change in the same step of the file system's clock as the stamp leaves it the same, so
    // a stamp proves only entries read longer than one step after it. Change times in whole
    // hundredths of a second may come from a file system whose step is up to two seconds; the
    // others come from one that keeps nanoseconds, whose step is the kernel's clock tick.
    bool settledBefore(int64_t wallMilliseconds) const {
        const int64_t step = changeNanos % 10000000 == 0 ? 2000 : 100;
        return changeSeconds * 1000 + changeNanos / 1000000 + step < wallMilliseconds;
    }
};

static_assert(sizeof(DirectoryStamp) == 32, "DirectoryStamp is part of the index file format");

} // namespace fsscan
