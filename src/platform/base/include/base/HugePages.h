// Large buffers that a caller is about to fill: backed by huge pages where the kernel has them,
// so that one page fault supplies 2 MiB instead of 4 KiB. Pages never written stay unbacked
// either way, so a reservation larger than its use costs no memory.
#pragma once

#include "base/Export.h"

#include <cstddef>

namespace base {

// The huge page the advice asks for; buffers smaller than one gain nothing worth a system call.
constexpr size_t kHugePageBytes = 2u << 20;
constexpr size_t kHugePageWorthy = kHugePageBytes;

// Advises the whole pages inside [begin, begin + bytes), which must lie in one private
// anonymous mapping of the caller's (a large allocation of malloc is one). Does nothing where
// the system has no such advice, or for a smaller buffer.
BASE_API void adviseHugePages(void* begin, size_t bytes) noexcept;

// Backs the whole pages inside [begin, begin + bytes) now, as writing them would, for a caller
// that fills the buffer right after but has time to spare before. Advice only: where the system
// has none, the pages are backed as they are written.
BASE_API void populatePages(void* begin, size_t bytes) noexcept;

// Pages of their own for a buffer of `bytes`, given back to the system when unmapped with the
// same size. The allocator gives large blocks pages of their own too, but only below a
// threshold that it raises as such blocks are freed; past it, the memory of the large buffers
// of one answer stays in its arenas after them, and a process that answers again and again
// grows. Throws std::bad_alloc.
BASE_API void* mapBuffer(size_t bytes);
BASE_API void unmapBuffer(void* memory, size_t bytes) noexcept;
// What the buffers mapped so far and not unmapped hold, for measurements.
BASE_API size_t mappedBufferBytes() noexcept;
// Gives the system the pages the allocator holds free, in every thread's arena: what large work
// on many threads freed would otherwise stay with the process. Costs about a millisecond.
BASE_API void releaseFreedMemory() noexcept;

// Memory for a buffer of `bytes` that is about to be filled; from kHugePageWorthy on it is
// mapped for the buffer alone, aligned to huge pages and advised, so that all of it can be
// backed by them. Throws std::bad_alloc. Released only by releaseLargeBuffer with the same size.
BASE_API void* allocateLargeBuffer(size_t bytes);
BASE_API void releaseLargeBuffer(void* memory, size_t bytes) noexcept;

} // namespace base
