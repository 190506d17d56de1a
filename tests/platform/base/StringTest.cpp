/*
 * Pins the index rules of String: positions count from zero, a failed search gives -1, case
 * matters, and reading past the end gives a null character.
 */
#include "base/String.h"

#include <gtest/gtest.h>

TEST(BaseString, SearchAndSubstring) {
    const String text(L"port=80=x");
    EXPECT_EQ(text.indexOf(String(L"port")), 0);
    EXPECT_EQ(text.indexOf(String(L"80")), 5);
    EXPECT_EQ(text.indexOf(String(L"Port")), -1);
    EXPECT_EQ(text.indexOf(String(L"")), 0);
    EXPECT_EQ(text.indexOf(L'='), 4);
    EXPECT_EQ(text.indexOf(L'=', 5), 7);
    EXPECT_EQ(text.indexOf(L'#'), -1);
    // The last index is included: 5 to 8 covers four characters, while 9 to 8 covers none.
    EXPECT_STREQ(text.substring(5, text.length() - 1).c_str(), L"80=x");
    EXPECT_STREQ(text.substring(0, text.length() - 1).c_str(), L"port=80=x");
    EXPECT_STREQ(text.substring(9, 8).c_str(), L"");
    EXPECT_EQ(text.charAt(0), L'p');
    EXPECT_EQ(text.charAt(99), L'\0');
}

TEST(BaseString, GrowsOneCharacterAtATime) {
    String text;
    for (wchar_t c : std::wstring(L"abc"))
        text.concat(c);
    EXPECT_STREQ(text.c_str(), L"abc");
    EXPECT_EQ(text.length(), 3);
}
