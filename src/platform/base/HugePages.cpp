/*
 * Allocates and frees large buffers aligned for huge pages, and passes the kernel advice about
 * their memory. Allocation and release both branch on the size, so a buffer must be released with
 * the byte count it was allocated with, or the wrong form of operator delete would run. Where the
 * system headers lack an advice, its function does nothing.
 */
#include "base/HugePages.h"

#include <cstdint>
#include <new>

#include <sys/mman.h>
#include <unistd.h>

namespace base {

namespace {

// Advice for the whole pages inside [begin, begin + bytes); advice only, so where it is refused
// the buffer is backed as it would be without it.
[[maybe_unused]] void adviseWholePages(void* begin, size_t bytes, int advice) noexcept {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start rounds up and the end rounds down, leaving partly covered pages alone. With
    // 4096-byte pages, begin 5000 and 10000 bytes give 8192 to 12288, one page.
    const auto first = (reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1);
    const auto last = (reinterpret_cast<uintptr_t>(begin) + bytes) & ~(page - 1);
    if (last > first)
        static_cast<void>(::madvise(reinterpret_cast<void*>(first), last - first, advice));
}

} // namespace

void adviseHugePages(void* begin, size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
    if (bytes >= kHugePageWorthy)
        adviseWholePages(begin, bytes, MADV_HUGEPAGE);
#else
    static_cast<void>(begin);
    static_cast<void>(bytes);
#endif
}

void populatePages(void* begin, size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    adviseWholePages(begin, bytes, MADV_POPULATE_WRITE);
#else
    static_cast<void>(begin);
    static_cast<void>(bytes);
#endif
}

void* allocateLargeBuffer(size_t bytes) {
    if (bytes < kHugePageWorthy)
        return ::operator new(bytes);
    void* const memory = ::operator new(bytes, std::align_val_t(kHugePageBytes));
    adviseHugePages(memory, bytes);
    return memory;
}

void releaseLargeBuffer(void* memory, size_t bytes) noexcept {
    if (bytes < kHugePageWorthy)
        ::operator delete(memory);
    else
        ::operator delete(memory, std::align_val_t(kHugePageBytes));
}

} // namespace base
