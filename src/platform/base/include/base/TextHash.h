// The hash of a wide text by which answers find repeated texts: 64-bit FNV-1a over the code
// points. Continued from a prefix's hash, it gives the hash of prefix + text, so that a
// directory's hash is worked out once and extended by each name.
#pragma once

#include <cstddef>
#include <cstdint>

namespace base {

constexpr uint64_t kTextHashStart = 14695981039346656037ull;

// The hash of the text so far, `hash`, extended by one code point.
inline uint64_t extendTextHash(uint64_t hash, uint32_t codePoint) {
    return (hash ^ codePoint) * 1099511628211ull;
}

inline uint64_t extendTextHash(uint64_t hash, const wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        hash = extendTextHash(hash, static_cast<uint32_t>(text[i]));
    return hash;
}

} // namespace base
