/*
 * Converts wide text to bytes for plain output and for JSON. Plain output tries the cheapest way
 * first: ASCII copied in one pass, then the whole text converted at once, then character by
 * character with a substitute for what the locale lacks. JSON does not depend on the locale and
 * goes one character at a time, with no state kept between calls. The functions that return a
 * string wrap those that append to one.
 */
#include "TextEncoding.h"

#include "base/LosslessText.h"
#include "base/Utf8.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cwchar>

namespace host {

namespace {

// A code point with no UTF-8 form (a surrogate that is no escaped byte) goes out as U+FFFD.
void appendUtf8OrReplacement(std::string& out, char32_t codePoint) {
    if (!base::appendUtf8(codePoint, out))
        base::appendUtf8(0xFFFD, out);
}

} // namespace

std::string toOutputBytes(std::wstring_view text) {
    std::string out;
    appendOutputBytes(out, text);
    return out;
}

bool narrowAscii(std::wstring_view text, char* to) {
    // One pass that the compiler vectorises: no branch per character.
    const wchar_t* const from = text.data();
    uint32_t outside = 0; // not 0 once a character lies outside U+0001..U+007F
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint32_t>(from[i]);
        // The unsigned subtraction makes one comparison cover both ends: 0 wraps to 0xFFFFFFFF and
        // 0x80 gives 0x7F, both outside, while 0x7F gives 0x7E and passes.
        outside |= c - 1 >= 0x7F ? 1u : 0u;
        to[i] = static_cast<char>(c);
    }
    return outside == 0;
}

void appendOutputBytes(std::string& out, std::wstring_view text) {
    const size_t at = out.size();
    // The ASCII attempt writes straight into the grown string. When it fails, cutting back to the
    // old size removes its meaningless bytes and keeps what the caller had.
    out.resize(at + text.size());
    if (narrowAscii(text, &out[at]))
        return;
    out.resize(at);
    if (auto bytes = base::wideToBytes(text)) {
        out += *bytes;
        return;
    }
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t wc : text) {
        // Tested before wcrtomb, which would refuse such a code point and send it to the
        // replacement branch, losing the byte.
        if (base::isEscapedByte(static_cast<char32_t>(wc))) {
            out.push_back(static_cast<char>(wc - base::kEscapedByteBase));
            continue;
        }
        const size_t used = std::wcrtomb(buffer, wc, &state);
        if (used == static_cast<size_t>(-1)) {
            // After a failed conversion the state is unspecified, so it starts afresh for the next
            // character.
            state = std::mbstate_t{};
            appendUtf8OrReplacement(out, static_cast<char32_t>(wc));
        } else {
            out.append(buffer, used);
        }
    }
}

std::string jsonQuoted(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    appendJsonQuoted(out, text);
    return out;
}

void appendJsonQuoted(std::string& out, std::wstring_view text) {
    out.push_back('"');
    appendJsonEscaped(out, text);
    out.push_back('"');
}

void appendJsonEscaped(std::string& out, std::wstring_view text) {
    // Room for a backslash, the u, four digits and the closing null. Four digits suffice because
    // only controls below 0x20 and escaped bytes are formatted here.
    char escape[8];
    for (const wchar_t wc : text) {
        const auto codePoint = static_cast<char32_t>(wc);
        switch (codePoint) {
        case U'"':
            out += "\\\"";
            continue;
        case U'\\':
            out += "\\\\";
            continue;
        case U'\b':
            out += "\\b";
            continue;
        case U'\f':
            out += "\\f";
            continue;
        case U'\n':
            out += "\\n";
            continue;
        case U'\r':
            out += "\\r";
            continue;
        case U'\t':
            out += "\\t";
            continue;
        default:
            break;
        }
        if (codePoint < 0x20 || base::isEscapedByte(codePoint)) {
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(codePoint));
            out += escape;
        } else {
            appendUtf8OrReplacement(out, codePoint);
        }
    }
}

} // namespace host
