// How a file name's bytes split into characters, as the process locale sees them.
//
// A byte that does not decode is one character, its escape of base/Utf8.h (U+DC00 + byte): the
// same rule by which base::bytesToWide carries such bytes, so a pattern written in wide text
// matches exactly the names whose wide form it matches.
#pragma once

#include "base/Utf8.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fsscan {

class CharacterDecoder {
public:
    // The decoder of the current locale: UTF-8 for a UTF-8 codeset, else single bytes through
    // the locale's byte table (the C locale among them).
    static CharacterDecoder forCurrentLocale();
    static CharacterDecoder utf8();
    static CharacterDecoder singleByte();

    bool isUtf8() const { return m_Utf8; }

    // Decodes the character at `text[at]` (at < size) into `codePoint`; answers its byte length.
    size_t decode(std::string_view text, size_t at, char32_t& codePoint) const noexcept {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            codePoint = byte;
            return 1;
        }
        if (!m_Utf8) {
            codePoint = m_ByteTable[byte];
            return 1;
        }
        return base::decodeUtf8(text, at, codePoint);
    }

    // Byte length of the character at `text[at]`.
    size_t length(std::string_view text, size_t at) const noexcept {
        if (!m_Utf8 || static_cast<unsigned char>(text[at]) < 0x80)
            return 1;
        char32_t ignored = 0;
        return base::decodeUtf8(text, at, ignored);
    }

private:
    explicit CharacterDecoder(bool utf8);

    bool m_Utf8;
    char32_t m_ByteTable[256];
};

} // namespace fsscan
