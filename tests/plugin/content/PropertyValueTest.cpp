/*
 * Checks the PropertyValue expression, which looks for a name in a text file and gives the value
 * from the last line containing it. The tests write small files into a TempTree, evaluate through
 * a PluginHost and compare code, scalar and error messages. Tables of rows cover lookups and
 * failures, the lookups in both native and utf8 mode. One test reads the machine's own
 * /etc/os-release and skips itself where that is not possible.
 */
#include "ContentSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using content::evaluate;
using content::kUntouched;
using content::Properties;
using support::wide;

const std::wstring kPropertyValue = L"PropertyValue";

// One file content and one name to look up; the expected value holds for both modes.
struct LookupCase {
    const char* label;
    std::string bytes;
    std::wstring name;
    std::wstring expected;
};

// The name is matched as a substring of the line, not as a key: for port, the line sport=90
// matches too and, being last, wins over port=80. The value starts after the first equals sign, so
// url=a=b gives a=b. A name found nowhere gives code 0 and an empty string, just like an empty
// value.
TEST(PropertyValue, FindsTheLastLineHoldingTheNameInBothModes) {
    const std::vector<LookupCase> cases = {
        {"last line wins, substring match", "port=80\nsport=90\n", L"port", L"90"},
        {"line without equals gives all of it", "port=80\n  # port here  \n", L"port", L"# port here"},
        {"blanks around the value trimmed", "key = value \n", L"key", L"value"},
        {"further equals belong to the value", "url=a=b\n", L"url", L"a=b"},
        {"empty value", "key=\n", L"key", L""},
        {"name nowhere", "a=1\nb=2\n", L"zzz", L""},
        {"exact case", "port=80\n", L"Port", L""},
        {"empty name matches every line", "a=1\n\nb=2\n\n", L"", L"2"},
        {"name found in the value", "a=the key\nkey=1\nb=key two\n", L"key", L"key two"},
        {"quotes stay", "NAME=x\nVERSION_ID=\"12\"\n", L"VERSION_ID", L"\"12\""},
        {"CR before LF trimmed away", "k=v\r\nj=w\r\n", L"k", L"v"},
        {"no final newline", "k=1\nk=2", L"k", L"2"},
        {"empty file", "", L"k", L""},
    };
    support::TempTree tree;
    support::PluginHost host;
    for (const auto& row : cases) {
        tree.write("file", row.bytes);
        for (const bool utf8 : {false, true}) {
            SCOPED_TRACE(std::string(row.label) + (utf8 ? " utf8" : " native"));
            Properties properties{{L"path", wide(tree.path("file"))}, {L"propertyName", row.name}};
            // Leaving fileType out is what selects native mode.
            if (utf8)
                properties.emplace_back(L"fileType", L"utf8");
            const auto outcome = evaluate(host, kPropertyValue, properties);
            EXPECT_EQ(outcome.code, 0);
            EXPECT_EQ(outcome.scalar, row.expected);
            EXPECT_TRUE(outcome.texts(1).empty());
        }
    }
}

TEST(PropertyValue, FindsANonAsciiNameInUtf8Text) {
    // The literal is split because a hex escape takes in all hex digits that follow: an e directly
    // behind \x9F would become part of the number.
    support::TempTree tree({"file=gr\xC3\xB6\xC3\x9F"
                            "e=7\n"});
    support::PluginHost host;
    const auto outcome = evaluate(
        host, kPropertyValue,
        {{L"path", wide(tree.path("file"))}, {L"propertyName", L"gr\u00f6\u00dfe"}, {L"fileType", L"utf8"}});
    EXPECT_EQ(outcome.scalar, L"7");
}

struct FailureCase {
    const char* label;
    Properties properties;
    long code;
    std::vector<std::wstring> errors;
};

TEST(PropertyValue, FailuresEmptyTheResult) {
    support::TempTree tree({"file=k=v\n"});
    const std::wstring file = wide(tree.path("file"));
    const std::wstring missing = wide(tree.path("missing"));
    // The path is checked before the name, so with both unset only the path is reported. The lone
    // surrogate can't be converted into a file name; that row logs an error and still has code 0.
    const std::vector<FailureCase> cases = {
        {"path unset", {{L"propertyName", L"k"}}, -12006, {L"unspecified path", L"Properties are incorrect"}},
        {"name unset",
         {{L"path", file}},
         -12009,
         {L"unspecified property name", L"Properties are incorrect"}},
        {"both unset", {}, -12006, {L"unspecified path", L"Properties are incorrect"}},
        {"missing utf8 writes nothing",
         {{L"path", missing}, {L"propertyName", L"k"}, {L"fileType", L"utf8"}},
         -12007,
         {}},
        {"missing native", {{L"path", missing}, {L"propertyName", L"k"}}, -12007, {L"Error opening file"}},
        {"path not convertible", {{L"path", L"/tmp/\xD800"}, {L"propertyName", L"k"}}, 0, {L"Path is NULL"}},
    };
    support::PluginHost host;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto outcome = evaluate(host, kPropertyValue, row.properties);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.scalar, L"");
        // Spells out the point of the test: the preset marker must be gone even where the
        // properties were refused.
        EXPECT_NE(outcome.scalar, kUntouched);
        EXPECT_EQ(outcome.texts(1), row.errors);
    }
}

TEST(PropertyValue, MessagesCarryTheirScopes) {
    support::PluginHost host;
    // propertyName is left out on purpose: validation writes the first record and getScalarResult
    // the second, and whether /x exists plays no part.
    const auto outcome = evaluate(host, kPropertyValue, {{L"path", L"/x"}});
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(outcome.records[0].scope, L"");
    EXPECT_EQ(outcome.records[1].scope, L"PropertyValue::getScalarResult(PluginSDK::String &");
}

TEST(PropertyValue, GivesTheOsVersionAsWritten) {
    std::ifstream file("/etc/os-release");
    if (!file)
        GTEST_SKIP() << "no /etc/os-release here";
    std::string line, version;
    // Repeats the lookup rule by hand, the last matching line winning. Without an equals sign find
    // gives npos, and npos + 1 wraps to 0, so the whole line is taken.
    while (std::getline(file, line))
        if (line.find("VERSION_ID") != std::string::npos)
            version = line.substr(line.find('=') + 1);
    if (version.empty())
        GTEST_SKIP() << "no VERSION_ID here";
    support::PluginHost host;
    const auto outcome =
        host.evaluate(kPropertyValue, {{L"path", L"/etc/os-release"}, {L"propertyName", L"VERSION_ID"}});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.scalar.str(), wide(version));
}

} // namespace
