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

} // namespace fsscan
