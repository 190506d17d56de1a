// "provider_remote_cache": the in-memory indexes of "provider_cache", and behind them index
// files that every process of this user shares, in the cache directory of the scanner
// configuration (CacheDirectory: which directory is trusted, which file answers a query, how
// large the directory may grow). When the directory cannot be trusted a warning says why and
// queries are answered without shared files. A process whose own index follows the file system
// writes the file from it, without walking, whenever a query finds the file too old.
#pragma once

#include "provider/CacheDirectory.h"
#include "provider/CacheProvider.h"

#include <map>
#include <memory>
#include <string>

namespace fsscan {

class RemoteCacheProvider : public CacheProvider {
public:
    explicit RemoteCacheProvider(ScannerSettings settings) : CacheProvider(std::move(settings)) {}

protected:
    std::shared_ptr<const Index> loadShared(const PreparedQuery& query, int maxDataAge,
                                            const Deadline& deadline) override;
    void storeShared(const Index& index, const Deadline& deadline) override;
    bool sharedOlderThan(const IndexKey& key, int maxDataAge) override;
    // Its index files are for the processes that come after: each one asks once, often.
    bool indexesFirstQuery() const override { return true; }

private:
    // Opened for each use: whoever may change the path between two queries is looked at again.
    std::unique_ptr<CacheDirectory> openDirectory() const;

    // When this process last wrote the file of each key.
    std::map<std::string, IndexTime> m_Written;
};

} // namespace fsscan
