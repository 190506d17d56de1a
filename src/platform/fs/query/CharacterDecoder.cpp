#include "query/CharacterDecoder.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace fsscan {

namespace {

constexpr char32_t kEscapedByteBase = 0xDC00;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

CharacterDecoder::CharacterDecoder(bool utf8) : m_Utf8(utf8) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        m_ByteTable[byte] = kEscapedByteBase + byte;
        if (byte < 0x80) {
            m_ByteTable[byte] = byte;
        } else if (!utf8) {
            const wint_t wide = std::btowc(static_cast<int>(byte));
            if (wide != WEOF)
                m_ByteTable[byte] = static_cast<char32_t>(wide);
        }
    }
}

CharacterDecoder CharacterDecoder::forCurrentLocale() {
    const char* codeset = ::nl_langinfo(CODESET);
    const bool utf8 =
        codeset != nullptr && (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
    return CharacterDecoder(utf8);
}

CharacterDecoder CharacterDecoder::utf8() { return CharacterDecoder(true); }
CharacterDecoder CharacterDecoder::singleByte() { return CharacterDecoder(false); }

// Strict UTF-8, as the C library decodes it: no overlong forms, no surrogates, nothing above
// U+10FFFF. Anything else is one escaped byte.
size_t CharacterDecoder::decodeUtf8(std::string_view text, size_t at, char32_t& codePoint) noexcept {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + at;
    const size_t left = text.size() - at;
    const unsigned char lead = bytes[0];
    codePoint = kEscapedByteBase + lead;
    size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
        minimum = 0x10000;
    } else {
        return 1;
    }
    if (left < length)
        return 1;
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i]))
            return 1;
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 1;
    codePoint = value;
    return length;
}

} // namespace fsscan
