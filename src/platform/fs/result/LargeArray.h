// The arrays of a large answer: huge pages where they pay, small pages for a process's first
// answer, which may be its only one.
#pragma once

#include "base/HugePages.h"

#include <cstddef>
#include <memory>
#include <new>

namespace fsscan {

// Below this size an array of the texts lies on a few huge pages only, and the threads that
// fill it would wait on each other while the system clears each page on first touch.
constexpr size_t kBackedAhead = 4 * base::kHugePageBytes;

// Owns the process's one fact about its answers: whether the arrays of one were released before,
// that is, the process answers more than once. Its first answer may be its only one, and its
// smaller arrays go on small pages, which the threads that fill them clear each for itself. A
// process that answers again gets huge pages for them, backed by the calling thread before the
// threads start: clearing them ahead costs less than the lookups of small pages cost every
// answer after.
class AnswerHistory {
public:
    static bool releasedBefore();
    static void noteReleased();
};

// An array of a large answer, not cleared: every element is written before it is read.
template <class T> class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(size_t count) : LargeArray(count, onSmallPages(count)) {}
    // Whether an array of `count` elements goes on small pages.
    static bool onSmallPages(size_t count) {
        return count * sizeof(T) < kBackedAhead && !AnswerHistory::releasedBefore();
    }
    LargeArray(size_t count, bool smallPages) {
        const size_t bytes = count * sizeof(T);
        void* const memory = smallPages ? ::operator new(bytes) : base::allocateLargeBuffer(bytes);
        m_Elements = std::unique_ptr<T[], Release>(static_cast<T*>(memory), Release{bytes, smallPages});
        if (!smallPages && bytes >= base::kHugePageWorthy && bytes < kBackedAhead)
            base::populatePages(memory, bytes);
    }
    T* get() const { return m_Elements.get(); }
    T& operator[](size_t i) const { return m_Elements.get()[i]; }

private:
    struct Release {
        size_t bytes = 0;
        bool smallPages = false;
        void operator()(T* elements) const noexcept {
            AnswerHistory::noteReleased();
            if (smallPages)
                ::operator delete(elements);
            else
                base::releaseLargeBuffer(elements, bytes);
        }
    };
    std::unique_ptr<T[], Release> m_Elements;
};

} // namespace fsscan
