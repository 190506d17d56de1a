// "provider_remote_cache": the in-memory indexes of "provider_cache", and behind them index
// files that every process of this user shares, one per scope, in the cache directory of the
// scanner configuration. The directory is created with mode 0700 and used only while it
// belongs to this user and no one else may write it.
#pragma once

#include "provider/CacheProvider.h"

#include <string>

namespace fsscan {

class RemoteCacheProvider : public CacheProvider {
public:
    explicit RemoteCacheProvider(ScannerSettings settings) : CacheProvider(std::move(settings)) {}

protected:
    std::shared_ptr<const Index> loadShared(const PreparedQuery& query, int maxDataAge,
                                            const Deadline& deadline) override;
    void storeShared(const Index& index, const Deadline& deadline) override;

private:
    // The file for a key, or empty when the cache directory cannot be trusted.
    std::string indexPath(const IndexKey& key);
};

} // namespace fsscan
