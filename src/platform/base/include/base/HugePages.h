// Large buffers that a caller is about to fill: backed by huge pages where the kernel has them,
// so that one page fault supplies 2 MiB instead of 4 KiB. Pages never written stay unbacked
// either way, so a reservation larger than its use costs no memory.
#pragma once

#include "base/Export.h"

#include <cstddef>

namespace base {

// Buffers smaller than this gain nothing worth a system call.
constexpr size_t kHugePageWorthy = 32u << 20;

// Advises the whole pages inside [begin, begin + bytes), which must lie in one private
// anonymous mapping of the caller's (a large allocation of malloc is one). Does nothing where
// the system has no such advice, or for a smaller buffer.
BASE_API void adviseHugePages(void* begin, size_t bytes) noexcept;

} // namespace base
