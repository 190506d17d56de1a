// A query text parsed once: the name test decides which directory entries are looked at
// further, the filter decides over the stat'ed record.
#pragma once

#include "query/Filter.h"
#include "query/NameTest.h"

namespace fsscan {

struct CompiledQuery {
    NameTest names;
    Filter filter;
};

} // namespace fsscan
