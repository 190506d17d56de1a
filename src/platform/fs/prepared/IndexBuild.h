// Walks a query's scope into a new index.
#pragma once

#include "index/Index.h"
#include "index/IndexBuilder.h"
#include "prepared/PreparedQuery.h"

#include <memory>

namespace fsscan {

struct IndexBuildResult {
    WalkOutcome outcome = WalkOutcome::Failed;
    std::shared_ptr<const Index> index; // set when the walk completed
};

IndexBuildResult buildIndex(const PreparedQuery& query, unsigned threads, const Deadline& deadline);

// The walk of buildIndex into `builder` (made for the query's scope, its roots stamped), which is
// finished after it. A query of the same scope that `answering` answers is answered by the same
// walk: what the index costs beside it is the names kept, not a second walk.
WalkOutcome walkIntoIndex(const PreparedQuery& query, IndexBuilder& builder, WalkVisitor* answering,
                          unsigned threads, const Deadline& deadline);

} // namespace fsscan
