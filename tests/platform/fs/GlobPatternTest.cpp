// The glob matcher on hand-made names, in both character modes.
#include "query/GlobPattern.h"
#include "query/NameTest.h"

#include <gtest/gtest.h>

namespace {

using fsscan::CharacterDecoder;
using fsscan::GlobPattern;

// Patterns are wide text and names are raw bytes, as a directory entry may hold bytes that form no
// valid text. A pattern names such a byte by the code point 0xDC00 plus the byte, so L"\xDCFF"
// stands for "\xff".
struct Case {
    const wchar_t* pattern;
    const char* name;
    bool matches;
};

// The pattern is compiled with the same decoder that later splits the name into characters; that
// choice alone lets one pair match in one table and fail in the other.
void expectTable(const std::vector<Case>& table, const CharacterDecoder& decoder) {
    for (const Case& row : table) {
        SCOPED_TRACE(testing::Message() << "pattern " << testing::PrintToString(std::wstring(row.pattern))
                                        << " name " << testing::PrintToString(std::string(row.name)));
        EXPECT_EQ(GlobPattern(row.pattern, decoder).matches(row.name), row.matches);
    }
}

TEST(GlobPattern, MatchesWholeNamesByteWise) {
    expectTable({{L"hosts", "hosts", true},
                 {L"hosts", "hosts~", false},
                 {L"hosts", "Hosts", false},
                 {L"*", ".hidden", true},
                 {L"*.so", "libc.so", true},
                 {L"*.so", "libc.so.6", false},
                 {L"*.so*", "libc.so.6", true},
                 {L"lib*", "lib", true},
                 {L"lib*", "li", false},
                 {L"*ab*", "xxabyy", true},
                 {L"*ab*", "xaxbx", false},
                 {L"?", "a", true},
                 {L"?", "", false},
                 {L"??", "a", false},
                 {L"a*b*c", "aXbYbZc", true},
                 {L"a*b*c", "aXbYbZ", false},
                 {L"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaa", false},
                 {L"[abc]", "b", true},
                 {L"[abc]", "d", false},
                 {L"[a-c]x", "bx", true},
                 {L"[!a-c]x", "bx", false},
                 {L"[^a-c]x", "dx", true},
                 {L"[]]", "]", true},
                 {L"[!]]", "]", false},
                 {L"[a-]", "-", true},
                 {L"[z-a]", "m", false},
                 {L"[", "[", true},
                 {L"[abc", "[abc", true},
                 {L"[[]", "[", true},
                 {L"[[:digit:]]*", "7up", true},
                 {L"[[:digit:]]*", "up", false},
                 {L"a\\b", "a\\b", true},
                 {L"*\\", "x\\", true},
                 {L"", "", true},
                 {L"\xDCFF", "\xff", true},
                 {L"?", "\xc3\xa9", false},
                 {L"??", "\xc3\xa9", true}},
                CharacterDecoder::singleByte());
}

// In UTF-8 "?" and sets take whole characters; a byte that does not decode is one character,
// the escaped code point, and only that code point matches it.
TEST(GlobPattern, MatchesCharactersInUtf8) {
    expectTable({{L"?", "\xc3\xa9", true},
                 {L"??", "\xc3\xa9", false},
                 {L"caf\u00e9", "caf\xc3\xa9", true},
                 {L"[\u00e0-\u00ff]", "\xc3\xa9", true},
                 {L"[!\u00e9]", "\xc3\xa9", false},
                 {L"?", "\xff", true},
                 {L"\xDCFF", "\xff", true},
                 {L"\xDCC3\xDCA9", "\xc3\xa9", false},
                 {L"*\xDCA9", "\xc3\xa9", false},
                 {L"\xDCC3*", "\xc3\xa9", false},
                 {L"\xDCC3?",
                  "\xc3"
                  "a",
                  true},
                 {L"*.bin", "\xff\xfe.bin", true},
                 {L"??.bin", "\xff\xfe.bin", true},
                 {L"\u20ac?", "\xe2\x82\xac\xe2\x82", false},
                 {L"\u20ac??", "\xe2\x82\xac\xe2\x82", true}},
                CharacterDecoder::utf8());
}

TEST(GlobPattern, PicksTheFastShapes) {
    const CharacterDecoder decoder = CharacterDecoder::utf8();
    EXPECT_EQ(GlobPattern(L"*", decoder).shape(), GlobPattern::Shape::Anything);
    EXPECT_EQ(GlobPattern(L"hosts", decoder).shape(), GlobPattern::Shape::Literal);
    EXPECT_EQ(GlobPattern(L"lib*", decoder).shape(), GlobPattern::Shape::Prefix);
    // A run of stars means the same as one star, so it must not push the pattern out of the suffix
    // shape.
    EXPECT_EQ(GlobPattern(L"**.so", decoder).shape(), GlobPattern::Shape::Suffix);
    EXPECT_EQ(GlobPattern(L"*conf*", decoder).shape(), GlobPattern::Shape::Infix);
    EXPECT_EQ(GlobPattern(L"*.[ch]", decoder).shape(), GlobPattern::Shape::General);
    // An escaped byte rules out the prefix shape: as the row "\xDCC3*" above shows, a name can
    // begin with that byte and still not match, because the byte belongs to a longer character.
    EXPECT_EQ(GlobPattern(L"\xDCFF*", decoder).shape(), GlobPattern::Shape::General);
    // A lone surrogate outside the escape range is no character of UTF-8 and no escaped byte, so
    // no name can contain it.
    EXPECT_EQ(GlobPattern(L"\xD800", decoder).shape(), GlobPattern::Shape::Never);
}

TEST(NameTest, AnyGlobOfTheListMatches) {
    fsscan::NameTest names;
    const CharacterDecoder decoder = CharacterDecoder::utf8();
    names.add(GlobPattern(L"a.txt", decoder));
    names.add(GlobPattern(L"*.log", decoder));
    EXPECT_TRUE(names.matches("a.txt"));
    EXPECT_TRUE(names.matches("x.log"));
    EXPECT_FALSE(names.matches("b.txt"));
    // One pattern with a star is enough to turn this false: the literals alone then no longer
    // cover all that the list accepts.
    EXPECT_FALSE(names.onlyLiterals());
}

} // namespace
