// An allocator for containers that may grow large and are freed again: from kMappedBytes on, an
// allocation has pages of its own (mapBuffer), so what a long-lived process frees after each
// large answer goes back to the system instead of staying in the allocator's arenas.
#pragma once

#include "base/HugePages.h"

#include <cstddef>
#include <new>

namespace base {

constexpr size_t kMappedBytes = 256u << 10;

template <class T> struct LargeAllocator {
    using value_type = T;

    LargeAllocator() = default;
    template <class U> LargeAllocator(const LargeAllocator<U>&) noexcept {}

    T* allocate(size_t count) {
        const size_t bytes = count * sizeof(T);
        return static_cast<T*>(bytes >= kMappedBytes ? mapBuffer(bytes) : ::operator new(bytes));
    }
    void deallocate(T* memory, size_t count) noexcept {
        const size_t bytes = count * sizeof(T);
        if (bytes >= kMappedBytes)
            unmapBuffer(memory, bytes);
        else
            ::operator delete(memory);
    }

    template <class U> bool operator==(const LargeAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const LargeAllocator<U>&) const noexcept { return false; }
};

} // namespace base
