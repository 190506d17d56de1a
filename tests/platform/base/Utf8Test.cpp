/*
 * Decodes a table of valid and malformed byte strings, compares the code points, then encodes them
 * one at a time and expects the starting bytes again. A second test gives the encoder values that
 * it must refuse without touching its output.
 */
#include "base/Utf8.h"

#include <gtest/gtest.h>

namespace {

std::wstring codePoints(std::initializer_list<char32_t> list) {
    std::wstring text;
    for (const char32_t c : list)
        text.push_back(static_cast<wchar_t>(c));
    return text;
}

} // namespace

// Every malformed form is one escaped byte, and everything decoded encodes back to the same bytes.
TEST(Utf8, DecodesStrictlyAndEncodesBackByteForByte) {
    struct Case {
        const char* label;
        std::string bytes;
        std::wstring decoded;
    };
    // A strict decoder takes no second spelling: C0 AF would mean '/', which encodes as the single
    // byte 2F, so accepting it would break the way back.
    const Case cases[] = {
        {"ascii", "a/b", L"a/b"},
        {"two bytes", "caf\xC3\xA9", codePoints({'c', 'a', 'f', 0xE9})},
        {"three bytes", "\xE2\x82\xAC", codePoints({0x20AC})},
        {"four bytes, the last code point", "\xF4\x8F\xBF\xBF", codePoints({0x10FFFF})},
        {"stray continuation", "\x80x", codePoints({0xDC80, 'x'})},
        {"truncated at the end", "a\xE2\x82", codePoints({'a', 0xDCE2, 0xDC82})},
        {"overlong slash", "\xC0\xAF", codePoints({0xDCC0, 0xDCAF})},
        {"overlong three bytes", "\xE0\x80\xAF", codePoints({0xDCE0, 0xDC80, 0xDCAF})},
        {"encoded surrogate", "\xED\xA0\x80", codePoints({0xDCED, 0xDCA0, 0xDC80})},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", codePoints({0xDCF4, 0xDC90, 0xDC80, 0xDC80})},
        {"lead without continuation", "\xC3x", codePoints({0xDCC3, 'x'})},
        {"byte FF", "\xFF", codePoints({0xDCFF})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::wstring decoded = base::utf8ToWide(c.bytes);
        EXPECT_EQ(decoded, c.decoded);
        std::string encoded;
        for (const wchar_t wc : decoded)
            ASSERT_TRUE(base::appendUtf8(static_cast<char32_t>(wc), encoded));
        EXPECT_EQ(encoded, c.bytes);
    }
}

TEST(Utf8, CodePointsWithoutAFormAppendNothing) {
    // The edges of what cannot be encoded: DC7F and DD00 lie just outside the escaped bytes DC80
    // to DCFF, and 110000 is one past the last code point.
    for (const char32_t c : {char32_t{0xD800}, char32_t{0xDC7F}, char32_t{0xDD00}, char32_t{0x110000}}) {
        SCOPED_TRACE(static_cast<unsigned long>(c));
        std::string out = "x";
        EXPECT_FALSE(base::appendUtf8(c, out));
        EXPECT_EQ(out, "x");
    }
}
