#include "TextEncoding.h"

#include "base/LosslessText.h"

#include <climits>
#include <cstdio>
#include <cwchar>

namespace host {

void appendUtf8(std::string& out, char32_t codePoint) {
    if ((codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF)
        codePoint = 0xFFFD;
    if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    }
}

std::string toOutputBytes(const std::wstring& text) {
    if (auto bytes = base::wideToBytes(text))
        return std::move(*bytes);
    std::string out;
    std::mbstate_t state{};
    char buffer[MB_LEN_MAX];
    for (const wchar_t wc : text) {
        if (base::isEscapedByte(static_cast<char32_t>(wc))) {
            out.push_back(static_cast<char>(wc - base::kEscapedByteBase));
            continue;
        }
        const size_t used = std::wcrtomb(buffer, wc, &state);
        if (used == static_cast<size_t>(-1)) {
            state = std::mbstate_t{};
            appendUtf8(out, static_cast<char32_t>(wc));
        } else {
            out.append(buffer, used);
        }
    }
    return out;
}

std::string jsonQuoted(const std::wstring& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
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
            appendUtf8(out, codePoint);
        }
    }
    out.push_back('"');
    return out;
}

} // namespace host
