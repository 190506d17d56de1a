// How many threads the machine gives this process at once.
#pragma once

#include "base/Export.h"

namespace base {

// The processors that the calling thread may run on (its affinity, as taskset and cpusets set
// it), at least 1; the processors online where the affinity cannot be read.
BASE_API unsigned usableProcessors() noexcept;

} // namespace base
