// "provider_cache": keeps indexes of what it walked in memory, and answers a query from one
// that covers it while that index is younger than the query's maximum data age (0 or less:
// always walk again). A walk for a query indexes the query's whole scope, all names. A query
// that matches a large part of the index is answered by walking its scope instead, which costs
// less than stat'ing every match where it lies now.
#pragma once

#include "fs/FsProvider.h"
#include "index/Index.h"
#include "provider/ScannerSettings.h"

#include <memory>
#include <vector>

namespace fsscan {

struct PreparedQuery;

class CacheProvider : public FsProvider {
public:
    explicit CacheProvider(ScannerSettings settings) : m_Settings(std::move(settings)) {}

    int runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge, int maxQueryTime) override;

protected:
    // An index kept outside this process that answers the query and is young enough, or null.
    // Gives up when the deadline passes.
    virtual std::shared_ptr<const Index> loadShared(const PreparedQuery& query, int maxDataAge,
                                                    const Deadline& deadline);
    // Offers a newly built index to other processes; gives up (leaving nothing) when the
    // deadline passes.
    virtual void storeShared(const Index& index, const Deadline& deadline);

    const ScannerSettings& settings() const { return m_Settings; }

private:
    static constexpr size_t kMaxIndexes = 8;

    std::shared_ptr<const Index> findInMemory(const PreparedQuery& query, int maxDataAge);
    void keep(std::shared_ptr<const Index> index);

    ScannerSettings m_Settings;
    // Most recently used first. Queries run one at a time (the plug-in holds its lock).
    std::vector<std::shared_ptr<const Index>> m_Indexes;
};

} // namespace fsscan
