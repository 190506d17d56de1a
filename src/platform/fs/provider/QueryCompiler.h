// Parses a query's text once per query, tracing where a text that does not parse stopped.
#pragma once

#include "fs/FsQuery.h"
#include "query/CompiledQuery.h"

namespace fsscan {

// False (with an error trace) when the text does not parse.
bool compileQuery(const FsQuery& query, CompiledQuery& compiled);

} // namespace fsscan
