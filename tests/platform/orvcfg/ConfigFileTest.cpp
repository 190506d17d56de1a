/*
 * Checks that ini text given to parse becomes values looked up by section and key, and that bad
 * text or a file that cannot be opened makes the call return false with one message in the
 * caller's error list.
 */
#include "orvcfg/ConfigFile.h"

#include <gtest/gtest.h>

TEST(ConfigFile, SectionsKeysCommentsAndRepeatedKeys) {
    orvcfg::ConfigFile file;
    std::vector<std::string> errors;
    // The two section headers differ only in case and stay separate sections: provider is found
    // under "fscanner", while "FSSCANNER" matches neither. The "\r" before the last newline must
    // not end up in the value.
    EXPECT_TRUE(file.parse("# comment\n[FSScanner]\nmaxDataAge = 5\nincludeDirectory=/a\n ; other\n"
                           "includeDirectory = /b c \n\n[fscanner]\nprovider=provider_standard\r\n",
                           "host.ini", errors));
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(file.values("FSScanner", "includeDirectory"), (std::vector<std::string>{"/a", "/b c"}));
    ASSERT_NE(file.lastValue("fscanner", "provider"), nullptr);
    EXPECT_EQ(*file.lastValue("fscanner", "provider"), "provider_standard");
    EXPECT_EQ(file.lastValue("fscanner", "missing"), nullptr);
    EXPECT_EQ(file.lastValue("FSSCANNER", "maxDataAge"), nullptr);
}

TEST(ConfigFile, MalformedLinesAreReportedWithFileAndLine) {
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[a]\nno equals sign\n", "x.ini:2: expected 'key = value'"},
        {"key = outside\n", "x.ini:1: key outside of any section"},
        {"[unclosed\n", "x.ini:1: section header without closing ']'"},
        {"[a]\n = value\n", "x.ini:2: empty key"},
        {"[]\n", "x.ini:1: empty section name"},
    };
    for (const auto& c : cases) {
        orvcfg::ConfigFile file;
        std::vector<std::string> errors;
        EXPECT_FALSE(file.parse(c.text, "x.ini", errors));
        // Fatal on a mismatch, because errors[0] below would read past an empty list.
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0], c.error);
    }
}

TEST(ConfigFile, UnreadableFileIsAnError) {
    orvcfg::ConfigFile file;
    std::vector<std::string> errors;
    EXPECT_FALSE(file.load("/nonexistent/dir/file.ini", errors));
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 matches only at the start, so the text after "cannot open" is left
    // free.
    EXPECT_EQ(errors[0].rfind("/nonexistent/dir/file.ini: cannot open", 0), 0u);
}
