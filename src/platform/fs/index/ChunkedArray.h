// An append-only array in chunks of about 1 MiB. Growing never copies, and each chunk has pages
// of its own, so freeing the array gives the memory back to the system at once (a vector
// doubles; freed blocks stay in the allocator's arenas). A chunk is raw storage: only the
// elements pushed touch its pages, so the last, partly filled chunk of each of many arrays
// costs what it holds, not its whole size.
#pragma once

#include "base/HugePages.h"

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace fsscan {

template <typename T> class ChunkedArray {
    static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                  "chunks are freed without running destructors");

public:
    static constexpr size_t kChunk = (1u << 20) / sizeof(T);

    void push_back(const T& value) {
        if (m_Size % kChunk == 0)
            m_Chunks.emplace_back(static_cast<T*>(base::mapBuffer(kChunk * sizeof(T))));
        new (m_Chunks.back().get() + m_Size % kChunk) T(value);
        ++m_Size;
    }
    size_t size() const { return m_Size; }
    const T& operator[](size_t i) const { return m_Chunks[i / kChunk].get()[i % kChunk]; }

    template <typename F> void forEach(F&& f) const {
        for (size_t i = 0; i < m_Size; ++i)
            f(m_Chunks[i / kChunk].get()[i % kChunk]);
    }
    // Hands every element to `f` in order and leaves the array empty, freeing each chunk once
    // `f` is past it: the memory goes as the elements are copied out, not after.
    template <typename F> void drain(F&& f) {
        for (size_t i = 0; i < m_Size; ++i) {
            f(m_Chunks[i / kChunk].get()[i % kChunk]);
            if ((i + 1) % kChunk == 0)
                m_Chunks[i / kChunk].reset();
        }
        release();
    }
    void release() {
        m_Chunks.clear();
        m_Chunks.shrink_to_fit();
        m_Size = 0;
    }

private:
    struct Free {
        void operator()(T* chunk) const { base::unmapBuffer(chunk, kChunk * sizeof(T)); }
    };
    std::vector<std::unique_ptr<T, Free>> m_Chunks;
    size_t m_Size = 0;
};

} // namespace fsscan
