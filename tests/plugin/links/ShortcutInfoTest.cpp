// ShortcutExist and ShortcutInfo on real links, and the reading of link targets behind them.

#include "LinkMarks.h"

#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <clocale>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

// Preset into results to tell an untouched result from one that was set to an empty text.
const std::wstring kEarlier = L"earlier answer";

// Targets with bytes that are not valid UTF-8 need a UTF-8 locale to be told apart from valid ones.
class LinkExpressions : public ::testing::Test {
protected:
    // The locale holds for the whole process and is not put back afterwards. setlocale returns
    // null where the locale is not installed, which shows here and not as puzzling text
    // differences later.
    static void SetUpTestSuite() { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }

    // The provider has to be named before initialize. The absolute link is added here because its
    // target contains the path of the tree, which is known only once the tree exists.
    void SetUp() override {
        host.set(L"provider", L"provider_standard");
        host.initialize();
        tree.add("links/absolute -> " + tree.path("data/file"));
    }

    std::wstring path(const std::string& relative) const { return support::wide(tree.path(relative)); }

    // Evaluates on an object whose result string already holds `preset`, as a host reusing its
    // result variable would pass it.
    long scalarInto(const std::wstring& expression, const Properties& properties, PluginSDK::String& result) {
        // Checks with EXPECT, since an ASSERT returns without a value and cannot be used in a
        // function that returns long.
        PluginSDK::Expression* object = nullptr;
        EXPECT_EQ(host.plugin().createExpression(expression.c_str(), &object), 0);
        EXPECT_NE(object, nullptr);
        // Returns a code that no test expects, so a missing expression also fails in the caller
        // and is never dereferenced.
        if (object == nullptr)
            return 1;
        for (const auto& [name, value] : properties)
            object->setProperty(name.c_str(), value.c_str());
        const long code = object->getScalarResult(result);
        // The object goes back to the plug-in that made it, and only after the result has been
        // written to the caller's string.
        host.plugin().destroyExpression(object);
        return code;
    }

    support::PluginHost host;
    // Relative targets count from the directory of the link, so those in links/ start with "../"
    // to reach data/.
    support::TempTree tree{{"data/file=hello", "data/sub/", "links/relative -> ../data/file",
                            "links/dangling -> ../missing/nowhere", "links/chain -> relative",
                            "links/todir -> ../data/sub"}};
};

// The first two give one value and the last two a list. All four give text, and that includes
// ShortcutExist, which answers with the words "true" and "false" and is therefore not boolean.
TEST_F(LinkExpressions, ResultKindsAreThoseOfScalarAndVectorExpressions) {
    const std::vector<std::pair<std::wstring, bool>> rows = {{L"ShortcutExist", false},
                                                             {L"ShortcutInfo", false},
                                                             {L"ShortcutList", true},
                                                             {L"ShortcutTargetList", true}};
    for (const auto& [name, vector] : rows) {
        SCOPED_TRACE(support::narrow(name));
        PluginSDK::Expression* object = nullptr;
        ASSERT_EQ(host.plugin().createExpression(name.c_str(), &object), 0);
        ASSERT_NE(object, nullptr);
        EXPECT_FALSE(object->isBooleanResult());
        EXPECT_EQ(object->isVectorResult(), vector);
        EXPECT_TRUE(object->isStringResult());
        host.plugin().destroyExpression(object);
    }
}

TEST_F(LinkExpressions, LinksOfEveryKindAnswerTheirStoredTextAndOtherPathsAreNoLinks) {
    struct Row {
        std::string path;
        std::optional<std::string> target; // none: not a readable link
    };
    // The stored text is returned without following it: links/chain answers "relative", not the
    // file behind that second link, and links/dangling answers although its target does not exist.
    // links/dangling/below cannot be reached at all, because its parent leads nowhere.
    const std::vector<Row> rows = {
        {"links/relative", "../data/file"},
        {"links/absolute", tree.path("data/file")},
        {"links/dangling", "../missing/nowhere"},
        {"links/chain", "relative"},
        {"links/todir", "../data/sub"},
        {"data/file", std::nullopt},
        {"data/sub", std::nullopt},
        {"missing", std::nullopt},
        {"links/dangling/below", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto exist = host.evaluate(L"ShortcutExist", {{L"absolutePath", path(row.path)}});
        EXPECT_EQ(exist.code, 0);
        EXPECT_EQ(exist.scalar.str(), row.target ? L"true" : L"false");

        // For a path that is no link ShortcutInfo still returns 0 and leaves the result alone. A
        // caller that reuses its string therefore sees the earlier answer, and the code alone does
        // not tell the two cases apart.
        PluginSDK::String result(kEarlier.c_str());
        EXPECT_EQ(
            scalarInto(L"ShortcutInfo", {{L"absolutePath", path(row.path)}, {L"field", L"target"}}, result),
            0);
        EXPECT_FALSE(result.isNull());
        EXPECT_EQ(result.str(), row.target ? support::wide(*row.target) : kEarlier);
    }
}

TEST_F(LinkExpressions, LongTargetsComeBackWhole) {
    // The lengths lie just below, at and above 1024, where a reader with a fixed first buffer
    // would cut the text, and go up to 4095, the longest target Linux stores. The targets need not
    // exist, since they are only read.
    for (const size_t length : {1023u, 1024u, 1025u, 2000u, 4095u}) {
        SCOPED_TRACE(length);
        std::string target;
        // A running alphabet makes a lost or repeated piece visible, which a single repeated
        // letter would not. In the target of 1025 characters the last one has index 1024, and 1024
        // % 26 = 10 gives 'k'.
        for (size_t i = 0; i < length; ++i)
            target.push_back(static_cast<char>('a' + i % 26));
        const std::string link = "long" + std::to_string(length);
        tree.add(link + " -> " + target);

        const auto info =
            host.evaluate(L"ShortcutInfo", {{L"absolutePath", path(link)}, {L"field", L"target"}});
        EXPECT_EQ(info.code, 0);
        EXPECT_EQ(info.scalar.length(), static_cast<int>(length));
        EXPECT_EQ(info.scalar.str(), support::wide(target));
        EXPECT_EQ(host.evaluate(L"ShortcutExist", {{L"absolutePath", path(link)}}).scalar.str(), L"true");
    }
}

TEST_F(LinkExpressions, TargetBytesSurviveTheRoundTripAsAPath) {
    // "B\xff\xfe" is no UTF-8; the link named so lies beside "odd", so the target read from
    // "odd", handed back as a path, must name exactly those bytes to reach "final".
    tree.add("links/odd -> B\xff\xfe");
    tree.add("links/B\xff\xfe -> final");
    tree.add("links/cafe -> caf\xc3\xa9");

    const auto odd =
        host.evaluate(L"ShortcutInfo", {{L"absolutePath", path("links/odd")}, {L"field", L"target"}});
    ASSERT_EQ(odd.code, 0);
    // Each byte that is not valid UTF-8 becomes 0xDC00 plus the byte, so 0xFF turns into 0xDCFF.
    // Valid UTF-8 never decodes to these values, which lets the way back to bytes be exact.
    EXPECT_EQ(odd.scalar.str(), std::wstring(L"B") + wchar_t(0xDCFF) + wchar_t(0xDCFE));

    const std::wstring handedBack = path("links") + L"/" + odd.scalar.str();
    EXPECT_EQ(host.evaluate(L"ShortcutExist", {{L"absolutePath", handedBack}}).scalar.str(), L"true");
    EXPECT_EQ(
        host.evaluate(L"ShortcutInfo", {{L"absolutePath", handedBack}, {L"field", L"target"}}).scalar.str(),
        L"final");

    // The valid pair C3 A9 must become the one character U+00E9 and not two escaped bytes, so the
    // escape may apply only where decoding fails.
    EXPECT_EQ(host.evaluate(L"ShortcutInfo", {{L"absolutePath", path("links/cafe")}, {L"field", L"target"}})
                  .scalar.str(),
              L"caf\u00e9");
}

TEST_F(LinkExpressions, PathsThatCannotNameALinkAnswerFalse) {
    // 5000 characters exceed the 4096 bytes that Linux allows for a path. 0xD800 lies outside the
    // range used above for single bytes, so it cannot be turned into a file name. A path that is
    // set but unusable is an ordinary "false" with code 0, while a path that was never set is an
    // error, as the next test shows.
    const std::vector<std::pair<std::string, std::wstring>> rows = {
        {"empty", L""},
        {"longer than any path", path("links/") + std::wstring(5000, L'x')},
        {"a code point without a multibyte form", path("links/") + wchar_t(0xD800)},
    };
    for (const auto& [what, absolutePath] : rows) {
        SCOPED_TRACE(what);
        const auto exist = host.evaluate(L"ShortcutExist", {{L"absolutePath", absolutePath}});
        EXPECT_EQ(exist.code, 0);
        EXPECT_EQ(exist.scalar.str(), L"false");
        PluginSDK::String result(kEarlier.c_str());
        EXPECT_EQ(
            scalarInto(L"ShortcutInfo", {{L"absolutePath", absolutePath}, {L"field", L"target"}}, result), 0);
        EXPECT_EQ(result.str(), kEarlier);
    }
}

TEST_F(LinkExpressions, ShortcutExistWithoutPathLeavesNoText) {
    // Starts with "true" so that a leftover answer would be noticed. On this error ShortcutExist
    // makes the result null, whereas ShortcutInfo leaves it as it was.
    PluginSDK::String result(L"true");
    EXPECT_EQ(scalarInto(L"ShortcutExist", {{L"field", L"target"}}, result), -12006);
    EXPECT_TRUE(result.isNull());
}

TEST_F(LinkExpressions, ShortcutInfoAnswersByField) {
    struct Row {
        std::string what;
        Properties properties;
        long code;
        std::optional<std::wstring> result; // none: as the host passed it
    };
    const std::wstring link = path("links/relative");
    // The path is checked before the field: with nothing set the code is -12006, and -12003
    // appears only once a path is there. Field names are matched with letter case. The field
    // description never looks at the link, so even a missing path gives code 0 and an empty text,
    // which does replace the earlier answer.
    const std::vector<Row> rows = {
        {"nothing set", {}, -12006, std::nullopt},
        {"field without path", {{L"field", L"target"}}, -12006, std::nullopt},
        {"path without field", {{L"absolutePath", link}}, -12003, std::nullopt},
        {"field in other letter case",
         {{L"absolutePath", link}, {L"field", L"Target"}},
         -12003,
         std::nullopt},
        {"empty field", {{L"absolutePath", link}, {L"field", L""}}, -12003, std::nullopt},
        {"field of another expression", {{L"absolutePath", link}, {L"field", L"size"}}, -12003, std::nullopt},
        {"target of a file", {{L"absolutePath", path("data/file")}, {L"field", L"target"}}, 0, std::nullopt},
        {"target of a link", {{L"absolutePath", link}, {L"field", L"target"}}, 0, L"../data/file"},
        {"description of a link", {{L"absolutePath", link}, {L"field", L"description"}}, 0, L""},
        {"description of nothing", {{L"absolutePath", path("missing")}, {L"field", L"description"}}, 0, L""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        PluginSDK::String result(kEarlier.c_str());
        EXPECT_EQ(scalarInto(L"ShortcutInfo", row.properties, result), row.code);
        EXPECT_FALSE(result.isNull());
        // An expected empty text is a value here and differs from none, which stands for the
        // preset.
        EXPECT_EQ(result.str(), row.result.value_or(kEarlier));
    }
}

TEST_F(LinkExpressions, EveryTargetReadingIsBracketedByTheClassMarks) {
    struct Row {
        std::wstring expression;
        Properties properties;
        std::string label;
        std::string file;
        long readings;
    };
    const std::wstring link = path("links/relative");
    const std::wstring file = path("data/file");
    // A reading is marked even when the path turns out to be no link, so the rows for the plain
    // file expect one as well. No reading takes place without a path, for the description, or for
    // an unknown field. The label and the file differ between the two expressions, while the scope
    // is the same.
    const std::vector<Row> rows = {
        {L"ShortcutExist",
         {{L"absolutePath", link}},
         "ShortcutExist operand",
         "src/plugins/FssPlugin/ShortcutExist",
         1},
        {L"ShortcutExist",
         {{L"absolutePath", file}},
         "ShortcutExist operand",
         "src/plugins/FssPlugin/ShortcutExist",
         1},
        {L"ShortcutExist", {}, "ShortcutExist operand", "", 0},
        {L"ShortcutInfo",
         {{L"absolutePath", link}, {L"field", L"target"}},
         "getTargetPath method",
         "src/plugins/FssPlugin/ShortcutInfo",
         1},
        {L"ShortcutInfo",
         {{L"absolutePath", file}, {L"field", L"target"}},
         "getTargetPath method",
         "src/plugins/FssPlugin/ShortcutInfo",
         1},
        {L"ShortcutInfo",
         {{L"absolutePath", link}, {L"field", L"description"}},
         "getTargetPath method",
         "",
         0},
        {L"ShortcutInfo", {{L"absolutePath", link}, {L"field", L"Target"}}, "getTargetPath method", "", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(support::narrow(row.expression) + " " + std::to_string(row.properties.size()));
        // A new capture for each row keeps the marks of earlier rows out of the counts.
        support::TraceCapture capture;
        host.evaluate(row.expression, row.properties);
        const auto count = links::countMarks(capture, row.label);
        EXPECT_EQ(count.entries, row.readings);
        EXPECT_EQ(count.exits, row.readings);

        // Collects every record of the component whatever its text, so a mark with a wrong label,
        // which countMarks would pass over, still upsets the total.
        std::vector<TraceRecord> marks;
        for (const auto& record : capture.records())
            if (record.component == links::kMarkComponent)
                marks.push_back(record);
        // Must stop the test on a mismatch, because the checks below index the first two marks.
        ASSERT_EQ(marks.size(), static_cast<size_t>(2 * row.readings));
        if (row.readings == 0)
            continue;
        // The counts alone would also accept an exit before its entry; this fixes the order.
        EXPECT_EQ(marks[0].text.rfind(L"entry ", 0), 0u);
        EXPECT_EQ(marks[1].text.rfind(L"exit ", 0), 0u);
        for (const auto& mark : marks) {
            EXPECT_EQ(mark.scope, L"getTargetPath");
            EXPECT_EQ(mark.file, row.file);
        }
    }
}

} // namespace
