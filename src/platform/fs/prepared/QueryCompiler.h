// Parses a query's text once per query, tracing where a text that does not parse stopped; traces
// each query as a provider received it.
#pragma once

#include "fs/FsQuery.h"
#include "query/CompiledQuery.h"

namespace fsscan {

// False (with an error trace) when the text does not parse.
bool compileQuery(const FsQuery& query, CompiledQuery& compiled);

// At level 3, one line with everything the caller gave: the text, the include and exclude paths
// with their recursive flags, the file-system lists, the assumed drive type and the two limits.
void traceReceivedQuery(const FsQuery& query, int maxDataAge, int maxQueryTime);

} // namespace fsscan
