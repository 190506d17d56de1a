// Internal invariants: a failed check names the expression, the file and the line, then stops
// the process.
#pragma once

#include "base/Export.h"

[[noreturn]] BASE_API void baseAssertionFailed(const char* expression, const char* file, int line);

#define BASE_ASSERT(expression, file)                                                                        \
    ((expression) ? static_cast<void>(0) : baseAssertionFailed(#expression, file, __LINE__))
