// Walks a query's scope into a new index.
#pragma once

#include "index/Index.h"
#include "provider/PreparedQuery.h"

#include <memory>

namespace fsscan {

struct IndexBuildResult {
    WalkOutcome outcome = WalkOutcome::Failed;
    std::shared_ptr<const Index> index; // set when the walk completed
};

IndexBuildResult buildIndex(const PreparedQuery& query, unsigned threads, const Deadline& deadline);

// Wall-clock milliseconds now, the clock of index ages.
int64_t wallMilliseconds();

} // namespace fsscan
