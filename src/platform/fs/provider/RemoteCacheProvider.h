// "provider_remote_cache": the in-memory indexes of "provider_cache", and behind them index
// files that every process of this user shares, in the cache directory of the scanner
// configuration (CacheDirectory: which directory is trusted, which file answers a query, how
// large the directory may grow). When the directory cannot be trusted a warning says why and
// queries are answered without shared files. A process whose own index follows the file system
// writes the file from it, without walking, whenever a query finds the file too old. A process
// that finds no young file holds the writer's lock of the key until its query ends, so that of
// many processes that find the file old at once one walks and writes, and the others answer
// from what it wrote.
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

    int runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge, int maxQueryTime) override;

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
    // Holds the writer's lock of `key` (it may be held already); false when the deadline passed
    // while waiting. Where no lock can be had at all, the write goes ahead without one.
    bool lockWriter(const CacheDirectory& directory, const IndexKey& key, const Deadline& deadline);

    // When this process last wrote the file of each key.
    std::map<std::string, IndexTime> m_Written;
    base::UniqueFd m_WriterLock; // during a query only
    std::string m_LockedKey;     // the key text of m_WriterLock
};

} // namespace fsscan
