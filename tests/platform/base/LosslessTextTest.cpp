/*
 * Turns bytes into wide text and back and checks that nothing is lost, decodable or not: a byte
 * that does not decode is carried as 0xDC00 plus its value, so 0xFF becomes 0xDCFF and returns as
 * 0xFF. The conversions depend on the process-wide locale, which the fixture or the test sets
 * first. The last test covers small C-style text helpers, whose buffers the caller releases with
 * std::free.
 */
#include "base/LosslessText.h"
#include "base/TextHelpers.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>

namespace {

class Utf8Locale : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr)
            GTEST_SKIP() << "no C.UTF-8 locale";
    }
    // Runs after a skipped SetUp too, so later tests in the process start from the C locale either
    // way.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

} // namespace

TEST_F(Utf8Locale, BytesRoundTripWhateverTheyHold) {
    const std::string cases[] = {
        "plain", "caf\xC3\xA9",  "\xF0\x9F\x98\x80", "bad\xFFname", "\xC3", "\x80\x81", "a\xE2\x82",
        "",      "\xED\xA0\x80",
    };
    for (const std::string& bytes : cases) {
        SCOPED_TRACE(bytes);
        const std::wstring text = base::bytesToWide(bytes);
        const auto back = base::wideToBytes(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, bytes);
    }
}

TEST_F(Utf8Locale, UndecodableBytesBecomeEscapedCodePoints) {
    EXPECT_EQ(base::bytesToWide("caf\xC3\xA9"), std::wstring(L"caf\u00E9"));
    EXPECT_EQ(base::bytesToWide("x\xFFy"), (std::wstring{L'x', static_cast<wchar_t>(0xDCFF), L'y'}));
    // Nothing can follow to complete the lead byte, so it is escaped by itself.
    EXPECT_EQ(base::bytesToWide("\xC3"), std::wstring(1, static_cast<wchar_t>(0xDCC3)));
}

// A reader converts a file piece by piece; every cut must give the text of the whole.
TEST_F(Utf8Locale, PiecesConvertAsTheWhole) {
    const std::string cases[] = {"caf\xC3\xA9 \xE2\x82\xAC\xF0\x9F\x98\x80", "a\xE2\x82", "\xC3",
                                 "x\xFF\xC3\xA9\x80y"};
    for (const std::string& bytes : cases) {
        // A cut at 4 parts C3 from A9 in the first text. What the first call leaves unused starts
        // the rest, the same state carries on, and the last call, told that no more comes, has to
        // use up everything. The cuts at both ends make one piece empty.
        for (size_t cut = 0; cut <= bytes.size(); ++cut) {
            SCOPED_TRACE(bytes + " cut at " + std::to_string(cut));
            std::wstring text;
            std::mbstate_t state{};
            const size_t used =
                base::appendBytesAsWide(std::string_view(bytes).substr(0, cut), text, state, false);
            ASSERT_LE(used, cut);
            const std::string rest = bytes.substr(used);
            EXPECT_EQ(base::appendBytesAsWide(rest, text, state, true), rest.size());
            EXPECT_EQ(text, base::bytesToWide(bytes));
        }
    }
}

TEST_F(Utf8Locale, WcstombsIsLosslessAndRefusesOnlyTheUnrepresentable) {
    const std::wstring escaped{L'a', static_cast<wchar_t>(0xDC80)};
    char* bytes = i_wcstombs(escaped.c_str());
    ASSERT_NE(bytes, nullptr);
    EXPECT_STREQ(bytes, "a\x80");
    std::free(bytes);
    EXPECT_EQ(i_wcstombs(nullptr), nullptr);
    // A lone surrogate outside the escaped-byte range has no UTF-8 form.
    const std::wstring surrogate{static_cast<wchar_t>(0xD800)};
    EXPECT_EQ(i_wcstombs(surrogate.c_str()), nullptr);
}

TEST(CLocale, NonAsciiBytesSurviveTheCLocale) {
    std::setlocale(LC_ALL, "C");
    const std::string bytes = "caf\xC3\xA9";
    EXPECT_EQ(base::wideToBytes(base::bytesToWide(bytes)).value_or(""), bytes);
}

TEST(TextHelpers, DuplicateTokeniseAndFormat) {
    // The tokeniser takes a writable buffer, hence the copy. Adjacent and trailing separators give
    // no empty piece, so these five characters yield just a and b.
    wchar_t* copy = i_wcsdup(L"a\u0091\u0091b\u0091");
    wchar_t* state = nullptr;
    std::vector<std::wstring> pieces;
    for (wchar_t* piece = i_wcstok(copy, L"\u0091", &state); piece != nullptr;
         piece = i_wcstok(nullptr, L"\u0091", &state))
        pieces.emplace_back(piece);
    EXPECT_EQ(pieces, (std::vector<std::wstring>{L"a", L"b"}));
    std::free(copy);

    char* printed = i_sprintf("%d", -42);
    EXPECT_STREQ(printed, "-42");
    std::free(printed);
    EXPECT_EQ(i_wcstol(L"123abc", nullptr, 10), 123);
    EXPECT_EQ(i_wcstol(L"abc", nullptr, 10), 0);
}
