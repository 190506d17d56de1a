/*
 * Reads one JSON text by recursive descent into a tree of values, with one position, m_At, moving
 * forward through the input. A read method starts at the first character of its item and on
 * success leaves m_At just past it. On failure it records column and reason and returns false,
 * which its callers pass straight up, so the first error stands. The raw spans in the tree are
 * views of the input, so the input must outlive their use.
 */
#include "JsonReader.h"

#include "base/Utf8.h"

namespace host {

namespace {

// Deep enough for any request; bounds the recursion on hostile input.
constexpr int kMaxDepth = 256;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

constexpr bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

class Reader {
public:
    Reader(std::string_view input, JsonError& error) : m_Input(input), m_Error(error) {}

    bool readDocument(JsonValue& value) {
        skipSpace();
        if (!readValue(value, 0))
            return false;
        skipSpace();
        // Catches what a value reader left behind: `truex` is read as true and then fails here at
        // column 5.
        if (m_At != m_Input.size())
            return fail(L"unexpected text after the value");
        return true;
    }

private:
    bool fail(const std::wstring& reason) { return failAt(m_At, reason); }
    bool failAt(size_t at, const std::wstring& reason) {
        m_Error.column = at + 1;
        m_Error.reason = reason;
        return false;
    }

    bool atEnd() const { return m_At >= m_Input.size(); }
    // At the end this gives NUL, which is no digit, bracket, quote or other expected character, so
    // digit loops and bracket tests stop there without a bounds check of their own.
    char peek() const { return atEnd() ? '\0' : m_Input[m_At]; }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_At;
    }

    bool readValue(JsonValue& value, int depth) {
        // The outermost value has depth 0, so a value inside 256 arrays or objects is still read
        // and one inside 257 is refused.
        if (depth > kMaxDepth)
            return fail(L"nesting deeper than " + std::to_wstring(kMaxDepth) + L" levels");
        const size_t start = m_At;
        bool ok = false;
        switch (peek()) {
        case '{':
            ok = readObject(value, depth);
            break;
        case '[':
            ok = readArray(value, depth);
            break;
        case '"':
            value.kind = JsonValue::Kind::String;
            ok = readString(value.text);
            break;
        case 't':
            ok = readLiteral("true", JsonValue::Kind::True, value);
            break;
        case 'f':
            ok = readLiteral("false", JsonValue::Kind::False, value);
            break;
        case 'n':
            ok = readLiteral("null", JsonValue::Kind::Null, value);
            break;
        default:
            if (peek() == '-' || isDigit(peek()))
                ok = readNumber(value);
            else
                ok = fail(atEnd() ? L"the line ends where a value should start" : L"expected a value");
        }
        // Set only after success, once the end is known. The span leaves out white space around
        // the value but keeps what is inside it, so `[ 1 ]` stays five characters.
        if (ok)
            value.raw = m_Input.substr(start, m_At - start);
        return ok;
    }

    bool readLiteral(std::string_view word, JsonValue::Kind kind, JsonValue& value) {
        if (m_Input.substr(m_At, word.size()) != word)
            return fail(L"expected a value");
        m_At += word.size();
        value.kind = kind;
        return true;
    }

    bool readDigits() {
        if (!isDigit(peek()))
            return fail(L"expected a digit");
        while (isDigit(peek()))
            ++m_At;
        return true;
    }

    bool readNumber(JsonValue& value) {
        value.kind = JsonValue::Kind::Number;
        if (peek() == '-')
            ++m_At;
        // A leading 0 stands alone: `01` is read as 0, and the 1 is then left for the caller to
        // refuse. `-` and `1.` fail for want of a digit.
        if (peek() == '0')
            ++m_At;
        else if (!readDigits())
            return false;
        if (peek() == '.') {
            ++m_At;
            if (!readDigits())
                return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_At;
            if (peek() == '+' || peek() == '-')
                ++m_At;
            if (!readDigits())
                return false;
        }
        return true;
    }

    // The code point of the four hex digits after "\u" at m_At, or -1.
    long hexQuad() const {
        // The length is tested first, so the indexing stays in range. m_At is not moved, which
        // lets the caller ask whether a second escape follows without consuming it.
        if (m_At + 6 > m_Input.size() || m_Input[m_At] != '\\' || m_Input[m_At + 1] != 'u')
            return -1;
        long value = 0;
        for (size_t i = m_At + 2; i < m_At + 6; ++i) {
            const int digit = hexValue(m_Input[i]);
            if (digit < 0)
                return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    bool loneSurrogate(size_t escape) {
        const std::string_view digits = m_Input.substr(escape + 2, 4);
        return failAt(escape, L"a lone surrogate \\u" + std::wstring(digits.begin(), digits.end()));
    }

    bool readUnicodeEscape(std::wstring& out) {
        const size_t start = m_At;
        const long first = hexQuad();
        if (first < 0)
            return fail(L"\\u is not followed by four hex digits");
        m_At += 6;
        if (first == 0)
            return failAt(start, L"a text holds the NUL character \\u0000");
        char32_t codePoint = static_cast<char32_t>(first);
        if (isHighSurrogate(codePoint)) {
            const long second = hexQuad();
            if (second < 0 || !isLowSurrogate(static_cast<char32_t>(second)))
                return loneSurrogate(start);
            m_At += 6;
            codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (static_cast<char32_t>(second) - 0xDC00);
        } else if (isLowSurrogate(codePoint) && !base::isEscapedByte(codePoint)) {
            return loneSurrogate(start);
        }
        out.push_back(static_cast<wchar_t>(codePoint));
        return true;
    }

    bool readString(std::wstring& out) {
        ++m_At; // the opening quote
        while (true) {
            if (atEnd())
                return fail(L"the line ends inside a text");
            const char c = peek();
            if (c == '"') {
                ++m_At;
                return true;
            }
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // count as control characters.
            if (static_cast<unsigned char>(c) < 0x20)
                return fail(L"a control character inside a text (write it as an escape)");
            if (c == '\\') {
                if (!readEscape(out))
                    return false;
                continue;
            }
            char32_t codePoint = 0;
            const size_t length = base::decodeUtf8(m_Input, m_At, codePoint);
            if (base::isEscapedByte(codePoint))
                return fail(L"a byte that is not UTF-8 (a raw byte is written \\udcXX)");
            out.push_back(static_cast<wchar_t>(codePoint));
            m_At += length;
        }
    }

    bool readEscape(std::wstring& out) {
        if (m_At + 1 >= m_Input.size())
            return fail(L"the line ends inside a text");
        const char kind = m_Input[m_At + 1];
        if (kind == 'u')
            return readUnicodeEscape(out);
        static const struct {
            char letter;
            wchar_t character;
        } kSimple[] = {{'"', L'"'},  {'\\', L'\\'}, {'/', L'/'},  {'b', L'\b'},
                       {'f', L'\f'}, {'n', L'\n'},  {'r', L'\r'}, {'t', L'\t'}};
        for (const auto& simple : kSimple) {
            if (simple.letter == kind) {
                out.push_back(simple.character);
                m_At += 2;
                return true;
            }
        }
        return fail(L"an unknown escape inside a text");
    }

    // The members of an array or an object, from its opening bracket to `close`, separated by
    // commas; `readMember` reads one at its first character.
    template <typename ReadMember>
    bool readMembers(char close, const wchar_t* expected, ReadMember&& readMember) {
        ++m_At;
        skipSpace();
        // The closing bracket is accepted here for an empty list, but not after a comma: `[1,]`
        // goes on to `readMember` and fails at column 4.
        if (peek() == close) {
            ++m_At;
            return true;
        }
        while (true) {
            skipSpace();
            if (!readMember())
                return false;
            skipSpace();
            if (peek() == close) {
                ++m_At;
                return true;
            }
            if (peek() != ',')
                return fail(expected);
            ++m_At;
        }
    }

    bool readArray(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Array;
        return readMembers(']', L"expected ',' or ']'", [&] {
            // Added first and filled in place. The reference stays valid, because the nested read
            // grows only the new element's own vectors, not this one.
            value.elements.emplace_back();
            return readValue(value.elements.back(), depth + 1);
        });
    }

    bool readObject(JsonValue& value, int depth) {
        value.kind = JsonValue::Kind::Object;
        return readMembers('}', L"expected ',' or '}'", [&] {
            if (peek() != '"')
                return fail(L"expected a key in double quotes");
            std::wstring key;
            if (!readString(key))
                return false;
            skipSpace();
            if (peek() != ':')
                return fail(L"expected ':'");
            ++m_At;
            skipSpace();
            // Repeated keys are all kept; refusing them is left to the user of the tree.
            value.members.emplace_back(std::move(key), JsonValue());
            return readValue(value.members.back().second, depth + 1);
        });
    }

    std::string_view m_Input;
    JsonError& m_Error;
    size_t m_At = 0;
};

} // namespace

bool readJson(std::string_view input, JsonValue& value, JsonError& error) {
    // Clears what an earlier call left, since the readers only append. `error` is written on
    // failure alone, and `value` may then be partly filled.
    value = JsonValue();
    return Reader(input, error).readDocument(value);
}

} // namespace host
