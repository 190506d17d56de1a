// Strict UTF-8 with the byte escape of base/LosslessText.h: a byte that is not part of a
// well-formed sequence is the code point U+DC00 + byte, and such a code point encodes back to
// that one byte. Every text that crosses a UTF-8 boundary (JSON, glob patterns, file names read
// as UTF-8) goes through these, so a name survives the whole round trip.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace base {

constexpr char32_t kEscapedByteBase = 0xDC00;
constexpr char32_t kEscapedByteFirst = 0xDC80;
constexpr char32_t kEscapedByteLast = 0xDCFF;

constexpr bool isEscapedByte(char32_t codePoint) noexcept {
    return codePoint >= kEscapedByteFirst && codePoint <= kEscapedByteLast;
}

constexpr char32_t escapedByte(unsigned char byte) noexcept { return kEscapedByteBase + byte; }

// Decodes the character at `text[at]` (at < size) into `codePoint` and answers its byte length.
// A byte that does not start a well-formed, shortest, non-surrogate sequence is one character,
// its escape.
inline size_t decodeUtf8(std::string_view text, size_t at, char32_t& codePoint) noexcept {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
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
    }
    bool valid = length != 0 && text.size() - at >= length;
    for (size_t i = 1; valid && i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[at + i]);
        valid = (next & 0xC0) == 0x80;
        value = (value << 6) | (next & 0x3F);
    }
    if (!valid || value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        codePoint = escapedByte(lead);
        return 1;
    }
    codePoint = value;
    return length;
}

// Appends the UTF-8 form of `codePoint`; an escaped byte appends that byte. Answers false, and
// appends nothing, for a code point that has no UTF-8 form (another surrogate, or beyond
// U+10FFFF): each caller decides what stands in for it.
inline bool appendUtf8(char32_t codePoint, std::string& out) {
    if (isEscapedByte(codePoint)) {
        out.push_back(static_cast<char>(codePoint - kEscapedByteBase));
    } else if (codePoint < 0x80) {
        out.push_back(static_cast<char>(codePoint));
    } else if (codePoint < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint >= 0xD800 && codePoint <= 0xDFFF) {
        return false;
    } else if (codePoint < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else if (codePoint <= 0x10FFFF) {
        out.push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
    } else {
        return false;
    }
    return true;
}

inline std::wstring utf8ToWide(std::string_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t codePoint = 0;
        at += decodeUtf8(text, at, codePoint);
        out.push_back(static_cast<wchar_t>(codePoint));
    }
    return out;
}

} // namespace base
