#include "provider/IndexBuild.h"

#include "index/IndexBuilder.h"
#include "provider/ProgressReporter.h"

#include <chrono>

namespace fsscan {

int64_t wallMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

IndexBuildResult buildIndex(const PreparedQuery& query, unsigned threads, const Deadline& deadline) {
    const int64_t started = wallMilliseconds();
    IndexBuilder builder(query.scope, threads);
    WalkCounters counters;
    IndexBuildResult result;
    {
        ProgressReporter progress(counters);
        result.outcome = walk(builder.walkRoots(), builder, query.walkOptions(threads, deadline, &counters));
    }
    if (result.outcome == WalkOutcome::Completed)
        result.index = builder.finish(started);
    return result;
}

} // namespace fsscan
