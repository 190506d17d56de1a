/*
 * Picks a shard by hash and inserts under its lock, so of several concurrent offers only one gets
 * true.
 */
#include "walk/DirectoryIdentities.h"

namespace fsscan {

bool DirectoryIdentities::insert(dev_t device, uint64_t inode) {
    const Identity identity{static_cast<uint64_t>(device), inode};
    Shard& shard = m_Shards[IdentityHash()(identity) % kShards];
    std::lock_guard<std::mutex> guard(shard.mutex);
    return shard.seen.insert(identity).second;
}

} // namespace fsscan
