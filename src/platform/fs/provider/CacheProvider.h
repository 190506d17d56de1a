// "provider_cache": keeps indexes of what it walked in memory, and answers a query from one
// that covers it while that index is younger than the query's maximum data age (0 or less:
// always walk again). The first query of a scope is answered by a walk alone, unless the host
// lives long (setting hostLifetime); from then on the walk that answers a query of the scope
// indexes its whole scope, all names, on the same walk. A match in
// a directory that changed since the index read it is stat'ed where it lies now; a query with
// so many of those that their stats would cost more than a walk is answered by walking.
//
// An index this process walked follows the file system from then on (live/LiveIndex): its data
// age is the time since it was last known complete and current, which is now while it keeps up;
// the trees it reports stale are walked again, alone, by the next query that needs them.
#pragma once

#include "fs/FsProvider.h"
#include "index/Index.h"
#include "live/LiveIndex.h"
#include "prepared/ScannerSettings.h"
#include "provider/IndexAnswer.h"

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
    // Offers an index to other processes; gives up (leaving nothing) when the deadline passes.
    virtual void storeShared(const Index& index, const Deadline& deadline);
    // The index kept outside this process for `key` is missing or older than `maxDataAge`.
    virtual bool sharedOlderThan(const IndexKey& key, int maxDataAge);

    // The first query of a scope is indexed too, not only answered by a walk.
    virtual bool indexesFirstQuery() const;

    const ScannerSettings& settings() const { return m_Settings; }

private:
    static constexpr size_t kMaxIndexes = 8;
    static constexpr size_t kMaxAsked = 64;

    bool askedBefore(const ScanScope& scope) const;
    void keepAsked(IndexKey key);

    std::shared_ptr<const Index> findInMemory(const PreparedQuery& query, int maxDataAge);
    std::shared_ptr<LiveIndex> findLive(const PreparedQuery& query);
    void keep(std::shared_ptr<const Index> index);
    void keep(std::shared_ptr<LiveIndex> live);
    void drop(const std::shared_ptr<LiveIndex>& live);
    int answerQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge, int maxQueryTime);
    int answerPartlyFollowed(LiveIndex& live, const PreparedQuery& prepared,
                             std::vector<std::string> unfollowed, FsResultSetWriter& writer);
    int answer(const std::vector<ScanRoot>& indexRoots, size_t indexFiles, const CandidateSearch& search,
               IndexTrust trust, const PreparedQuery& query, FsResultSetWriter& writer);

    ScannerSettings m_Settings;
    // Most recently used first. Queries run one at a time (the plug-in holds its lock).
    std::vector<std::shared_ptr<const Index>> m_Indexes; // loaded from outside
    std::vector<std::shared_ptr<LiveIndex>> m_Live;      // walked by this process
    std::vector<IndexKey> m_Asked;                       // scopes queried, most recent first
};

} // namespace fsscan
