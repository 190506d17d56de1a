/*
 * Obtains page-backed memory from the kernel, tunes it with madvise, and keeps a process-wide
 * tally of what is mapped. Large buffers are mapped with slack, trimmed to a huge-page boundary
 * and then advised; smaller ones come from operator new. Release picks its path from the size
 * alone, so callers must pass back the size they asked for.
 */
#include "base/HugePages.h"

#include <atomic>
#include <cstdint>
#include <new>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <sys/mman.h>
#include <unistd.h>

namespace base {

namespace {

// Relaxed order suffices, since the tally guards no other memory.
std::atomic<size_t> g_MappedBytes{0};

size_t wholePages(size_t bytes) {
    static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    // Rounds up by masking, as a page size is a power of two: with 4096-byte pages, 5000 becomes
    // 8192.
    return (bytes + page - 1) & ~(page - 1);
}

// Advice for the whole pages inside [begin, begin + bytes); advice only, so where it is refused
// the buffer is backed as it would be without it.
[[maybe_unused]] void adviseWholePages(void* begin, size_t bytes, int advice) noexcept {
    const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // The start rounds up and the end down, so pages shared with neighbouring data are left out; a
    // range holding no whole page gives last <= first.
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

void* mapBuffer(size_t bytes) {
    void* const memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::bad_alloc();
    g_MappedBytes.fetch_add(wholePages(bytes), std::memory_order_relaxed);
    return memory;
}

void unmapBuffer(void* memory, size_t bytes) noexcept {
    if (memory == nullptr)
        return;
    ::munmap(memory, bytes);
    g_MappedBytes.fetch_sub(wholePages(bytes), std::memory_order_relaxed);
}

size_t mappedBufferBytes() noexcept { return g_MappedBytes.load(std::memory_order_relaxed); }

void releaseFreedMemory() noexcept {
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
}

void* allocateLargeBuffer(size_t bytes) {
    if (bytes < kHugePageWorthy)
        return ::operator new(bytes);
    // Mapped with a huge page to spare, and cut to the huge pages inside.
    auto* const mapped = static_cast<char*>(mapBuffer(bytes + kHugePageBytes));
    const auto at = reinterpret_cast<uintptr_t>(mapped);
    auto* const aligned = reinterpret_cast<char*>((at + kHugePageBytes - 1) & ~uintptr_t{kHugePageBytes - 1});
    const size_t kept = wholePages(bytes);
    if (aligned != mapped)
        unmapBuffer(mapped, static_cast<size_t>(aligned - mapped));
    // For whole-page sizes, head and tail add up to the spare 2 MiB: a mapping 4 KiB past a
    // boundary loses 2044 KiB in front and 4 KiB behind. The tally then stands at `kept`.
    const size_t tail = static_cast<size_t>(mapped + bytes + kHugePageBytes - (aligned + kept));
    if (tail != 0)
        unmapBuffer(aligned + kept, tail);
    adviseHugePages(aligned, bytes);
    return aligned;
}

void releaseLargeBuffer(void* memory, size_t bytes) noexcept {
    // Must be the same test as in allocateLargeBuffer, or a mapping would reach operator delete.
    if (bytes < kHugePageWorthy)
        ::operator delete(memory);
    else
        unmapBuffer(memory, bytes);
}

} // namespace base
