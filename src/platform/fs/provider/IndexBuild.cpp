/*
 * Hands what a walk finds to an IndexBuilder, which finishes the index only after a completed
 * walk.
 */
#include "provider/IndexBuild.h"

#include "index/IndexBuilder.h"
#include "provider/ProgressReporter.h"

namespace fsscan {

IndexBuildResult buildIndex(const PreparedQuery& query, unsigned threads, const Deadline& deadline) {
    const IndexTime started = IndexTime::now();
    IndexBuilder builder(query.scope, threads);
    builder.stampRoots();
    WalkCounters counters;
    IndexBuildResult result;
    {
        // Destroyed at the end of this block, so the final report goes out before finish runs.
        ProgressReporter progress(counters);
        result.outcome = walk(builder.walkRoots(), builder, query.walkOptions(threads, deadline, &counters));
    }
    if (result.outcome == WalkOutcome::Completed)
        result.index = builder.finish(started, deadline);
    // finish has the deadline too; a null index from it counts as a timeout, so Completed comes
    // with an index.
    if (result.outcome == WalkOutcome::Completed && !result.index)
        result.outcome = WalkOutcome::TimedOut;
    return result;
}

} // namespace fsscan
