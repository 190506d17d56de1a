#include "provider/IndexBuild.h"

#include "index/IndexBuilder.h"
#include "provider/ProgressReporter.h"

#include <ctime>

namespace fsscan {

int64_t wallSeconds() { return static_cast<int64_t>(std::time(nullptr)); }

IndexBuildResult buildIndex(const PreparedQuery& query, unsigned threads, const Deadline& deadline) {
    const int64_t started = wallSeconds();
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
