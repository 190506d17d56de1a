/*
 * Builds the decoder's byte table and picks its mode: UTF-8, or one character per byte as the C
 * library converts it in the current locale. The table is filled at construction, so a later
 * change of locale does not reach it.
 */
#include "query/CharacterDecoder.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>

namespace fsscan {

CharacterDecoder::CharacterDecoder(bool utf8) : m_Utf8(utf8) {
    for (unsigned byte = 0; byte < 256; ++byte) {
        // The escape remains for a byte that the locale cannot convert.
        m_ByteTable[byte] = base::escapedByte(static_cast<unsigned char>(byte));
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

} // namespace fsscan
