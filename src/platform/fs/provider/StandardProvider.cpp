#include "provider/StandardProvider.h"

#include "provider/PreparedQuery.h"
#include "provider/ProgressReporter.h"
#include "provider/SearchVisitor.h"

namespace fsscan {

int StandardProvider::runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                               int maxQueryTime) {
    PreparedQuery prepared;
    if (writer == nullptr || !prepared.start(query, maxDataAge, maxQueryTime, m_Settings))
        return FS_QUERY_FAILED;
    SearchVisitor visitor(prepared.compiled, prepared.scope, m_Settings.threads);
    WalkCounters counters;
    WalkOutcome outcome;
    {
        ProgressReporter progress(counters);
        outcome = walk(prepared.walkRoots(), visitor,
                       prepared.walkOptions(m_Settings.threads, prepared.deadline, &counters));
    }
    if (outcome == WalkOutcome::TimedOut)
        return FS_QUERY_TIMED_OUT;
    if (outcome == WalkOutcome::Failed)
        return FS_QUERY_FAILED;
    visitor.moveTo(*writer);
    return FS_QUERY_OK;
}

} // namespace fsscan
