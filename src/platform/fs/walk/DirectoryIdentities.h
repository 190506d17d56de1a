// The directories a walk has entered, by device and inode, so that one reached again (a bind
// mount, overlapping roots) is walked once. Safe for concurrent workers.
#pragma once

#include <cstdint>
#include <mutex>
#include <sys/types.h>
#include <unordered_set>

namespace fsscan {

class DirectoryIdentities {
public:
    // True the first time a directory is offered.
    bool insert(dev_t device, uint64_t inode);

private:
    struct Identity {
        uint64_t device;
        uint64_t inode;
        bool operator==(const Identity& other) const {
            return device == other.device && inode == other.inode;
        }
    };
    struct IdentityHash {
        size_t operator()(const Identity& identity) const {
            return static_cast<size_t>((identity.inode * 0x9E3779B97F4A7C15ULL) ^ identity.device);
        }
    };
    struct Shard {
        std::mutex mutex;
        std::unordered_set<Identity, IdentityHash> seen;
    };
    static constexpr size_t kShards = 64;
    Shard m_Shards[kShards];
};

} // namespace fsscan
