// Walks for one query: matches names as directories are read. A match is stat'ed during the walk
// only when the filter or the caller reads its size, inode or times (`statMatches`); otherwise it
// keeps the link bit of its directory entry and is stat'ed later only if a reader asks for more.
#pragma once

#include "fs/FsResultSet.h"
#include "query/CompiledQuery.h"
#include "result/RecordStore.h"
#include "scope/ScanScope.h"
#include "walk/Deadline.h"
#include "walk/WalkVisitor.h"

#include <vector>

namespace fsscan {

struct PreparedQuery;

// The query answered by a walk of its scope (with a progress report): FS_QUERY_OK with the
// records written, FS_QUERY_TIMED_OUT or FS_QUERY_FAILED.
int answerByWalking(const PreparedQuery& query, unsigned threads, const Deadline& deadline,
                    FsResultSetWriter& writer);

class SearchVisitor : public WalkVisitor {
public:
    // Only entries that the query's link selection takes by their type are matched; of each
    // directory only the first taken when the query asks for no more.
    // The walk is of the query's roots, or of `walkRoots` (absolute, ending with "/", each below
    // a root that reaches every file system) when given.
    SearchVisitor(const PreparedQuery& query, unsigned threads,
                  std::shared_ptr<const std::vector<std::string>> walkRoots = nullptr);

    void visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                    size_t count) override;
    bool enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path,
                        std::string_view name, uint64_t& cookie) override;
    bool crossMount(const Mount& mount, uint32_t root) override;

    // After the walk: every record, worker by worker.
    void moveTo(FsResultSetWriter& writer);

private:
    const CompiledQuery& m_Query;
    const ScanScope& m_Scope;
    const bool m_StatMatches;
    const FsLinkSelection m_Links;
    const bool m_FirstOfEachDirectory;
    const bool m_OwnRoots;                // the walk is of the query's roots
    std::vector<RecordStore> m_Found;     // one per worker
    std::vector<std::string> m_TakenFrom; // per worker: the directory of its last record
};

} // namespace fsscan
