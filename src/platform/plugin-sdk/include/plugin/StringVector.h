#pragma once

#include "plugin/Export.h"
#include "plugin/String.h"

#include <cstddef>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

namespace PluginSDK {

namespace detail {

// Memory of a vector's arrays, which a large answer fills at once: from 2 MiB on it is backed by
// huge pages, so that filling it costs a page fault per 2 MiB instead of one per 4 KiB.
PLUGIN_SDK_API void* allocateArray(size_t bytes);
PLUGIN_SDK_API void releaseArray(void* memory, size_t bytes) noexcept;

template <class T> struct ArrayAllocator {
    using value_type = T;
    ArrayAllocator() = default;
    template <class U> ArrayAllocator(const ArrayAllocator<U>&) noexcept {}
    T* allocate(size_t count) {
        if (count > static_cast<size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(allocateArray(count * sizeof(T)));
    }
    void deallocate(T* memory, size_t count) noexcept { releaseArray(memory, count * sizeof(T)); }
    template <class U> bool operator==(const ArrayAllocator<U>&) const noexcept { return true; }
    template <class U> bool operator!=(const ArrayAllocator<U>&) const noexcept { return false; }
};

} // namespace detail

class PLUGIN_SDK_API StringVector {
public:
    StringVector();
    StringVector(const StringVector& other);
    StringVector& operator=(const StringVector& other);
    virtual ~StringVector();

    const String& operator[](int index) const;
    int size() const;
    void addString(const String& text);
    void addString(const wchar_t* text);
    void addString(String&& text);
    // Appends a copy of `text` whose characters go into the vector's shared blocks, so that many
    // entries cost a few large allocations instead of one each.
    void addString(std::wstring_view text);
    // Keeps `owner` alive with the vector (until removeAll or reset), so that texts lying in the
    // memory it owns can be added as views.
    void holdText(std::shared_ptr<const void> owner);
    // Appends an entry that views `text` where it lies: in memory kept by holdText, never
    // changed while held, with a 0 after it. Copies of the vector own their characters.
    void addView(std::wstring_view text);
    // addView of each of `count` texts.
    void addViews(const std::wstring_view* texts, size_t count);
    void removeAll();
    // Drops the entries from `count` on; a count at or beyond the size changes nothing.
    void truncate(int count);
    void reset();
    // Room for `count` entries; a large room is backed by memory at once, for a caller that fills
    // it right after.
    void reserve(int count);
    // Room for `characters` characters of texts added as views, a 0 after each included, in one
    // block that is only backed by memory as it fills.
    void reserveText(size_t characters);

private:
    struct ReleaseCharacters {
        size_t capacity = 0;
        void operator()(wchar_t* characters) const noexcept;
    };
    // Characters of views, each followed by a 0.
    struct Block {
        std::unique_ptr<wchar_t[], ReleaseCharacters> characters;
        size_t capacity;
        size_t used;
        // Index of the first entry that may view this block.
        size_t firstEntry;
    };

    // Room for `count` characters in the last block, a new block when it has none.
    wchar_t* room(size_t count);
    void addBlock(size_t capacity);

    std::vector<String, detail::ArrayAllocator<String>> m_Entries;
    std::vector<Block> m_Blocks;
    size_t m_BlockCharacters = 0;
    std::vector<std::shared_ptr<const void>> m_Held;
};

// Separator of list-valued texts: U+0091.
constexpr wchar_t LIST_SEPARATOR = 0x91;

class PLUGIN_SDK_API VectorString {
public:
    // Appends the entries of `text`, split at LIST_SEPARATOR; empty pieces are dropped, so a text
    // made only of separators yields no entry. A null text yields nothing.
    static void toVector(const wchar_t* text, StringVector& out);
};

} // namespace PluginSDK
