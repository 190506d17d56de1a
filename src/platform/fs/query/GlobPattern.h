// One compiled glob, matched against a whole file name.
//
//   *        any run of characters, also none (a leading "." included)
//   ?        exactly one character
//   [...]    one character of the set: single characters, ranges "a-z" (by code point),
//            classes "[:alpha:]" and the like; "[!...]" and "[^...]" negate; a "]" right after
//            the opening (or after its "!"/"^") is a member; "-" first or last is a member; a
//            range whose ends are reversed has no members; a "[" without its "]" is itself
//   others   themselves; letter case is significant; a backslash is an ordinary character
//            (the query text has its own quoting)
//
// Characters are those of the locale (see CharacterDecoder). The pattern is wide text; code
// points U+DC80..U+DCFF stand for the raw bytes of names that do not decode. Matching never
// allocates.
#pragma once

#include "query/CharacterDecoder.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <wctype.h>

namespace fsscan {

class GlobPattern {
public:
    enum class Shape : uint8_t {
        Never,    // holds a character that no name of this locale can contain
        Anything, // "*"
        Literal,  // no wildcard: a plain comparison
        Prefix,   // "text*"
        Suffix,   // "*text"
        Infix,    // "*text*"
        General,
    };

    GlobPattern(std::wstring_view pattern, const CharacterDecoder& decoder);

    bool matches(std::string_view name) const noexcept {
        // The fast shapes test one byte before they compare: most names fail on it.
        const size_t length = m_Fixed.size();
        switch (m_Shape) {
        case Shape::Never:
            return false;
        case Shape::Anything:
            return true;
        case Shape::Literal:
            return name.size() == length &&
                   (length == 0 ||
                    (name[0] == m_Fixed[0] && std::memcmp(name.data(), m_Fixed.data(), length) == 0));
        case Shape::Prefix:
            return name.size() >= length && name[0] == m_Fixed[0] &&
                   std::memcmp(name.data(), m_Fixed.data(), length) == 0;
        case Shape::Suffix:
            return name.size() >= length && name.back() == m_Fixed.back() &&
                   std::memcmp(name.data() + name.size() - length, m_Fixed.data(), length) == 0;
        case Shape::Infix:
            return name.size() >= length &&
                   ::memmem(name.data(), name.size(), m_Fixed.data(), length) != nullptr;
        case Shape::General:
            break;
        }
        return matchGeneral(name);
    }

    Shape shape() const { return m_Shape; }
    // The bytes that a matching name can end with, as a 256-bit set; false when any byte can.
    bool lastBytes(uint64_t set[4]) const;
    // The fixed text of the Literal, Prefix, Suffix and Infix shapes, as name bytes.
    const std::string& fixedText() const { return m_Fixed; }

private:
    struct CharSet {
        bool negated = false;
        uint64_t ascii[2] = {0, 0};
        std::vector<std::pair<char32_t, char32_t>> ranges;
        std::vector<wctype_t> classes;
        bool contains(char32_t codePoint) const noexcept;
    };
    struct Token {
        enum Kind : uint8_t { Text, One, Star, Set } kind = Text;
        explicit Token(Kind k, uint32_t index = 0) : kind(k), begin(index) {}
        uint32_t begin = 0;  // Text: offset into m_Bytes; Set: index into m_Sets
        uint32_t length = 0; // Text: byte length
        // Text holding raw bytes in UTF-8 mode: byte equality alone could match a name whose
        // characters split differently, so it is compared character by character against
        // m_CodePoints[codePointsBegin, codePointsBegin + codePointsLength).
        bool byCharacter = false;
        uint32_t codePointsBegin = 0;
        uint32_t codePointsLength = 0;
    };

    void parse(std::wstring_view pattern);
    void appendText(std::wstring_view text);
    size_t parseSet(std::wstring_view pattern, size_t open);
    void classify();
    void prepareRejections();
    bool skipToText(std::string_view name, size_t token, size_t& at) const noexcept;
    // Bytes of `name` that the text token matches at `at`, or SIZE_MAX.
    size_t textMatchAt(const Token& token, std::string_view name, size_t at) const noexcept;
    bool matchGeneral(std::string_view name) const noexcept;

    CharacterDecoder m_Decoder;
    Shape m_Shape = Shape::General;
    std::string m_Fixed;
    std::string m_Bytes;
    std::u32string m_CodePoints;
    std::vector<Token> m_Tokens;
    std::vector<CharSet> m_Sets;
    // Some text token holds raw bytes that only a boundary check makes character-exact.
    bool m_HasRawBytes = false;
    // Quick rejections for the general shape: a name shorter than the fixed parts cannot match,
    // nor one whose last byte the final token refuses (when that byte is a whole character).
    size_t m_MinimumBytes = 0;
    bool m_CheckLastByte = false;
    uint64_t m_LastBytes[4] = {0, 0, 0, 0};
};

} // namespace fsscan
