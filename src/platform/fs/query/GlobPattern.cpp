/*
 * Compiles a wildcard pattern into tokens and matches names against them. Parsing yields stars,
 * single-character wildcards, sets and runs of text, the text also in the byte form of the locale.
 * Classification then picks out the simple shapes that one fixed text describes, and prepares
 * quick rejections by length and last byte for the general matcher. A pattern with a character
 * that no name can hold becomes Never and is not classified. Matching only reads what construction
 * built.
 */
#include "query/GlobPattern.h"

#include "base/Utf8.h"

#include <cstring>
#include <cwchar>

namespace fsscan {

namespace {

constexpr size_t kNoMatch = SIZE_MAX;

bool isWildcard(wchar_t c) { return c == L'*' || c == L'?' || c == L'['; }

} // namespace

// ASCII is answered from a bitmap: "a" is 97, so word 1, bit 33. parseSet() has already folded the
// classes into that bitmap, which leaves iswctype() to characters from 128 up.
bool GlobPattern::CharSet::contains(char32_t codePoint) const noexcept {
    bool found = false;
    if (codePoint < 128) {
        found = (ascii[codePoint >> 6] >> (codePoint & 63)) & 1;
    } else {
        for (const auto& range : ranges)
            if (codePoint >= range.first && codePoint <= range.second) {
                found = true;
                break;
            }
        // An escaped byte is no character of the locale, so no class takes it, though a range that
        // spans it still does.
        if (!found && !base::isEscapedByte(codePoint))
            for (const wctype_t type : classes)
                if (::iswctype(static_cast<wint_t>(codePoint), type)) {
                    found = true;
                    break;
                }
    }
    return found != negated;
}

GlobPattern::GlobPattern(std::wstring_view pattern, const CharacterDecoder& decoder) : m_Decoder(decoder) {
    parse(pattern);
    classify();
}

void GlobPattern::parse(std::wstring_view pattern) {
    size_t i = 0;
    while (i < pattern.size() && m_Shape != Shape::Never) {
        const wchar_t c = pattern[i];
        if (c == L'*') {
            // A run of stars matches what one star does. Merging them lets classify() still see
            // "**x" as a suffix.
            if (m_Tokens.empty() || m_Tokens.back().kind != Token::Star)
                m_Tokens.push_back(Token(Token::Star));
            ++i;
        } else if (c == L'?') {
            m_Tokens.push_back(Token(Token::One));
            ++i;
        } else if (c == L'[') {
            const size_t next = parseSet(pattern, i);
            // No set was found, so the bracket is plain text and parsing goes on behind it: "[ab"
            // matches the name "[ab".
            if (next == i) {
                appendText(pattern.substr(i, 1));
                ++i;
            } else {
                i = next;
            }
        } else {
            size_t end = i;
            while (end < pattern.size() && !isWildcard(pattern[end]))
                ++end;
            appendText(pattern.substr(i, end - i));
            i = end;
        }
    }
}

void GlobPattern::appendText(std::wstring_view text) {
    // Text that arrives in pieces joins the token before it: "[" and then "ab" become one token,
    // which keeps the pattern a literal.
    if (m_Tokens.empty() || m_Tokens.back().kind != Token::Text) {
        Token token(Token::Text);
        token.begin = static_cast<uint32_t>(m_Bytes.size());
        token.codePointsBegin = static_cast<uint32_t>(m_CodePoints.size());
        m_Tokens.push_back(token);
    }
    Token& token = m_Tokens.back();
    for (const wchar_t wide : text) {
        const auto c = static_cast<char32_t>(wide);
        m_CodePoints.push_back(c);
        if (base::isEscapedByte(c)) {
            const auto byte = static_cast<unsigned char>(c - base::kEscapedByteBase);
            char32_t decoded = 0;
            const char raw = static_cast<char>(byte);
            // A byte that decodes by itself in a single-byte locale never shows as escaped.
            if (!m_Decoder.isUtf8() &&
                (m_Decoder.decode(std::string_view(&raw, 1), 0, decoded), decoded != c)) {
                m_Shape = Shape::Never;
                return;
            }
            // In UTF-8 a raw byte may match only where the name's byte fails to decode, not inside
            // a valid character, so this text is compared by character.
            if (m_Decoder.isUtf8())
                token.byCharacter = true;
            m_Bytes.push_back(raw);
        } else if (c < 0x80) {
            m_Bytes.push_back(static_cast<char>(c));
        } else if (m_Decoder.isUtf8()) {
            // A surrogate or a code point beyond U+10FFFF names no file.
            if (!base::appendUtf8(c, m_Bytes)) {
                m_Shape = Shape::Never;
                return;
            }
        } else {
            // The reverse of the btowc() behind the decoder's table: a character without a byte in
            // this locale can stand in no name.
            const int byte = std::wctob(static_cast<wint_t>(c));
            if (byte == EOF) {
                m_Shape = Shape::Never;
                return;
            }
            m_Bytes.push_back(static_cast<char>(byte));
        }
    }
    // Measured from the token's beginning, so the lengths also cover text from earlier calls.
    token.length = static_cast<uint32_t>(m_Bytes.size() - token.begin);
    token.codePointsLength = static_cast<uint32_t>(m_CodePoints.size() - token.codePointsBegin);
    m_HasRawBytes = m_HasRawBytes || token.byCharacter;
}

// Answers the index after the closing "]", or `open` when the bracket is not a set.
size_t GlobPattern::parseSet(std::wstring_view pattern, size_t open) {
    CharSet set;
    size_t i = open + 1;
    if (i < pattern.size() && (pattern[i] == L'!' || pattern[i] == L'^')) {
        set.negated = true;
        ++i;
    }
    // A "]" in this first place is a member, not the end: "[]a]" holds "]" and "a".
    const size_t first = i;
    // Splits a range at 128: "a" to U+00E9 sets bits 97 to 127 and stores the range 128 to 233.
    auto add = [&set](char32_t low, char32_t high) {
        for (char32_t c = low; c <= high && c < 128; ++c)
            set.ascii[c >> 6] |= uint64_t{1} << (c & 63);
        if (high >= 128)
            set.ranges.emplace_back(low < 128 ? 128 : low, high);
    };
    while (i < pattern.size()) {
        const wchar_t c = pattern[i];
        if (c == L']' && i > first) {
            m_Tokens.push_back(Token(Token::Set, static_cast<uint32_t>(m_Sets.size())));
            m_Sets.push_back(std::move(set));
            return i + 1;
        }
        if (c == L'[' && i + 1 < pattern.size() && pattern[i + 1] == L':') {
            const size_t close = pattern.find(L":]", i + 2);
            if (close == std::wstring_view::npos)
                return open;
            std::string name;
            for (size_t k = i + 2; k < close; ++k) {
                if (pattern[k] >= 0x80)
                    return open;
                name.push_back(static_cast<char>(pattern[k]));
            }
            // wctype() answers 0 for a class name the locale does not know; the whole bracket is
            // then read as plain text.
            const wctype_t type = ::wctype(name.c_str());
            if (type == 0)
                return open;
            for (char32_t ascii = 0; ascii < 128; ++ascii)
                if (::iswctype(static_cast<wint_t>(ascii), type))
                    set.ascii[ascii >> 6] |= uint64_t{1} << (ascii & 63);
            set.classes.push_back(type);
            // In "[[:digit:]]" the class starts at 1 and `close` is 8, so parsing resumes at 10,
            // the bracket that ends the set.
            i = close + 2;
            continue;
        }
        // A "-" right before the closing bracket is a member: "[a-]" holds "a" and "-".
        if (i + 2 < pattern.size() && pattern[i + 1] == L'-' && pattern[i + 2] != L']') {
            const auto low = static_cast<char32_t>(c);
            const auto high = static_cast<char32_t>(pattern[i + 2]);
            // A reversed range such as "z-a" adds nothing, yet the bracket remains a set.
            if (low <= high)
                add(low, high);
            i += 3;
            continue;
        }
        add(static_cast<char32_t>(c), static_cast<char32_t>(c));
        ++i;
    }
    return open;
}

void GlobPattern::prepareRejections() {
    // A set or "?" takes at least one byte, so "a?b*" needs a name of 3 bytes or more.
    for (const Token& token : m_Tokens)
        m_MinimumBytes += token.kind == Token::Text ? token.length : token.kind == Token::Star ? 0 : 1;
    // After a final "*" or "?" a name may end in any byte, so there is nothing to check.
    if (m_Tokens.empty() || m_Tokens.back().kind == Token::Star || m_Tokens.back().kind == Token::One)
        return;
    const Token& last = m_Tokens.back();
    if (last.kind == Token::Text) {
        if (last.byCharacter)
            return;
        // Text tokens are created with at least one character, so the last byte exists.
        const auto byte = static_cast<unsigned char>(m_Bytes[last.begin + last.length - 1]);
        m_LastBytes[byte >> 6] |= uint64_t{1} << (byte & 63);
    } else {
        // Only bytes that are a character by themselves: ASCII, and every byte of a single-byte locale.
        const unsigned limit = m_Decoder.isUtf8() ? 128 : 256;
        for (unsigned byte = 0; byte < limit; ++byte) {
            const char raw = static_cast<char>(byte);
            char32_t c = 0;
            m_Decoder.decode(std::string_view(&raw, 1), 0, c);
            if (m_Sets[last.begin].contains(c))
                m_LastBytes[byte >> 6] |= uint64_t{1} << (byte & 63);
        }
        // In UTF-8 a character beyond ASCII ends in a byte from 128 up, which does not tell the
        // character, so all of those bytes pass.
        if (m_Decoder.isUtf8())
            m_LastBytes[2] = m_LastBytes[3] = ~uint64_t{0};
    }
    m_CheckLastByte = true;
}

void GlobPattern::classify() {
    // Never must survive, as the next assignment would turn the pattern into one that can match.
    if (m_Shape == Shape::Never)
        return;
    m_Shape = Shape::General;
    prepareRejections();
    // m_Fixed holds bytes alone, without the characters that raw-byte text is compared by, so such
    // a pattern stays General. Its rejections are ready by now.
    if (m_HasRawBytes)
        return;
    auto text = [this](const Token& token) { return m_Bytes.substr(token.begin, token.length); };
    const size_t count = m_Tokens.size();
    auto kind = [this](size_t i) { return m_Tokens[i].kind; };
    if (count == 0) {
        // The empty pattern matches only the empty name, which no directory entry has.
        m_Shape = Shape::Literal;
    } else if (count == 1 && kind(0) == Token::Star) {
        m_Shape = Shape::Anything;
    } else if (count == 1 && kind(0) == Token::Text) {
        m_Shape = Shape::Literal;
        m_Fixed = text(m_Tokens[0]);
    } else if (count == 2 && kind(0) == Token::Text && kind(1) == Token::Star) {
        m_Shape = Shape::Prefix;
        m_Fixed = text(m_Tokens[0]);
    } else if (count == 2 && kind(0) == Token::Star && kind(1) == Token::Text) {
        m_Shape = Shape::Suffix;
        m_Fixed = text(m_Tokens[1]);
    } else if (count == 3 && kind(0) == Token::Star && kind(1) == Token::Text && kind(2) == Token::Star) {
        m_Shape = Shape::Infix;
        m_Fixed = text(m_Tokens[1]);
    }
}

// Fills a 256-bit set with the bytes a matching name can end in, or answers false when the pattern
// does not narrow them. True with an empty set, as for Never or the empty pattern, means that no
// non-empty name matches.
bool GlobPattern::lastBytes(uint64_t set[4]) const {
    for (int i = 0; i < 4; ++i)
        set[i] = 0;
    switch (m_Shape) {
    case Shape::Never:
        return true;
    case Shape::Literal:
    case Shape::Suffix:
        if (!m_Fixed.empty()) {
            const auto byte = static_cast<unsigned char>(m_Fixed.back());
            set[byte >> 6] |= uint64_t{1} << (byte & 63);
        }
        return true;
    case Shape::General:
        if (!m_CheckLastByte)
            return false;
        for (int i = 0; i < 4; ++i)
            set[i] = m_LastBytes[i];
        return true;
    default:
        return false;
    }
}

size_t GlobPattern::textMatchAt(const Token& token, std::string_view name, size_t at) const noexcept {
    if (!token.byCharacter) {
        // `at` must not lie beyond the end of the name, or the subtraction would wrap around.
        if (name.size() - at < token.length ||
            std::memcmp(name.data() + at, m_Bytes.data() + token.begin, token.length) != 0)
            return kNoMatch;
        return token.length;
    }
    // Decodes the name character by character; the bytes used are what matchGeneral() must advance
    // by.
    size_t position = at;
    for (uint32_t k = 0; k < token.codePointsLength; ++k) {
        if (position >= name.size())
            return kNoMatch;
        char32_t c = 0;
        position += m_Decoder.decode(name, position, c);
        if (c != m_CodePoints[token.codePointsBegin + k])
            return kNoMatch;
    }
    return position - at;
}

// Glob matching with one backtrack point: on a mismatch, the most recent "*" takes one more
// character and matching resumes after it. Earlier stars never need to give back, so this is
// exact and needs no memory.
bool GlobPattern::matchGeneral(std::string_view name) const noexcept {
    // Both rejections are necessary conditions only; a name that passes them still goes through
    // the tokens.
    if (name.size() < m_MinimumBytes)
        return false;
    if (m_CheckLastByte && !name.empty()) {
        const auto byte = static_cast<unsigned char>(name.back());
        if (((m_LastBytes[byte >> 6] >> (byte & 63)) & 1) == 0)
            return false;
    }
    const size_t tokenCount = m_Tokens.size();
    size_t t = 0;
    size_t at = 0;
    // SIZE_MAX means that no star has been met, so the first mismatch is final.
    size_t starToken = SIZE_MAX;
    size_t starAt = 0;
    // "*ab?" against "aabc": the star stops at 0, "ab" fails there, the star takes one character,
    // "ab" matches at 1 and "?" takes "c". Tokens and name end together, so the name matches.
    while (true) {
        bool advanced = false;
        if (t < tokenCount) {
            const Token& token = m_Tokens[t];
            switch (token.kind) {
            case Token::Star:
                // A final star takes whatever is left, even nothing.
                if (t + 1 == tokenCount)
                    return true;
                starToken = t++;
                starAt = at;
                if (!skipToText(name, t, starAt))
                    return false;
                at = starAt;
                continue;
            case Token::Text: {
                const size_t used = textMatchAt(token, name, at);
                if (used != kNoMatch) {
                    at += used;
                    advanced = true;
                }
                break;
            }
            case Token::One:
                if (at < name.size()) {
                    at += m_Decoder.length(name, at);
                    advanced = true;
                }
                break;
            case Token::Set:
                if (at < name.size()) {
                    char32_t c = 0;
                    const size_t used = m_Decoder.decode(name, at, c);
                    if (m_Sets[token.begin].contains(c)) {
                        at += used;
                        advanced = true;
                    }
                }
                break;
            }
            // A token that did not match falls through to the backtracking below, as does a name
            // with characters left after the last token.
            if (advanced) {
                ++t;
                continue;
            }
        } else if (at == name.size()) {
            return true;
        }
        // Without a star, or with one that has already taken the whole name, there is nothing left
        // to try.
        if (starToken == SIZE_MAX || starAt >= name.size())
            return false;
        // Moves by a whole character, so that matching does not resume inside a UTF-8 sequence.
        starAt += m_Decoder.length(name, starAt);
        t = starToken + 1;
        if (!skipToText(name, t, starAt))
            return false;
        at = starAt;
    }
}

// After a star followed by plain text, only positions holding the text's first byte can match.
// The first byte of plain text is never a continuation byte, so such a position is a character
// boundary. False when no such position is left.
bool GlobPattern::skipToText(std::string_view name, size_t token, size_t& at) const noexcept {
    const Token& next = m_Tokens[token];
    // Other tokens, and text compared by character, have no fixed first byte to search for; `at`
    // stays and the matcher tries it there.
    if (next.kind != Token::Text || next.byCharacter)
        return true;
    if (at >= name.size())
        return false;
    const void* found = std::memchr(name.data() + at, m_Bytes[next.begin], name.size() - at);
    if (found == nullptr)
        return false;
    at = static_cast<size_t>(static_cast<const char*>(found) - name.data());
    return true;
}

} // namespace fsscan
