/*
 * Evaluates FindFilePathEx and checks which directories, or full paths with appendFileName, it
 * lists, and which query text it sends to the scanner. Settings are given to the SearchHost when
 * it is built, properties with each evaluation, and many rows set one against the other to fix
 * which of them counts. Refused evaluations go through expectRefusals. Results with several
 * entries are sorted on both sides before they are compared, so the tests do not rely on the order
 * of the search.
 */
#include "SearchTesting.h"

#include <gtest/gtest.h>

namespace {

using namespace search_testing;
using support::listText;
using support::TempTree;
using support::TraceCapture;

const std::wstring kExpression = L"FindFilePathEx";
// Alone or doubled it makes a list without entries; at the end of a list it adds an empty part.
const std::wstring kSeparator(1, wchar_t(0x91));

TEST(FindFilePathExValidation, FailuresLeaveTheVectorEmpty) {
    SearchHost host;
    // Rows with two faults fix the order of the checks. A names property without any name gives
    // -12000 even beside a name, so it comes before the conflict of the two (-12008), and that
    // conflict comes before a bad recursive (-12002).
    expectRefusals(
        host, kExpression,
        {
            {"neither name nor names", {{L"filter", L"[SIZE]>0"}}, -12000},
            {"names empty", {{L"names", L""}}, -12000},
            {"names empty beside a name", {{L"name", L"a"}, {L"names", L""}}, -12000},
            {"names of separators only", {{L"names", kSeparator + kSeparator}}, -12000},
            {"names of separators only beside a name", {{L"name", L"a"}, {L"names", kSeparator}}, -12000},
            {"name and names", {{L"name", L"a"}, {L"names", L"b"}}, -12008},
            {"name and names before recursive",
             {{L"name", L"a"}, {L"names", L"b"}, {L"recursive", L"no"}},
             -12008},
            {"recursive in capitals", {{L"names", L"a"}, {L"recursive", L"FALSE"}}, -12002},
        });
}

TEST(FindFilePathExValidation, QueryFailuresPassTheirCodeThrough) {
    TempTree tree({"a.txt"});
    const std::wstring root = support::wide(tree.root());
    {
        // The properties are valid, so the failure comes from the search itself. The block ends
        // this host before the initialised one below is built.
        SearchHost host({}, /*initialise=*/false);
        expectRefusals(host, kExpression,
                       {{"no provider", {{L"name", L"a.txt"}, {L"includeDirectories", root}}, -12014}});
    }
    SearchHost host;
    // The filter lacks its right-hand side. That shows only when the query is parsed, so the code
    // is the query's -12012 and not one of the property codes.
    expectRefusals(host, kExpression,
                   {{"filter that does not parse",
                     {{L"name", L"a.txt"}, {L"includeDirectories", root}, {L"filter", L"[SIZE] >"}},
                     -12012}});
}

TEST(FindFilePathExQuery, SendsTheNameTestsAndTheFilterClause) {
    TempTree tree({"a.txt=12345", "b.txt", "q/say\"hi"});
    const std::wstring root = support::wide(tree.root());
    struct Case {
        const char* what;
        Settings settings;
        Properties properties;
        std::wstring query;
        std::vector<std::wstring> found;
    };
    // The expected entry of the rows that find a.txt without appendFileName: the directory, not
    // the file.
    const std::wstring top = directoryOf(tree, "");
    // A single name is sent as a plain comparison, a list in braces even when it holds one name.
    // The filter follows in parentheses, so that an operator inside it cannot bind to the name
    // test. As a.txt has 5 bytes and b.txt none, [SIZE]>0 keeps the first and [SIZE]==0 the
    // second, which shows that the clause takes effect.
    const Case cases[] = {
        {"one name", {}, {{L"name", L"a.txt"}}, L"[FILENAME]==\"a.txt\"", {top}},
        {"a list of one name", {}, {{L"names", L"a.txt"}}, L"[FILENAME]=={\"a.txt\"}", {top}},
        {"a list of two names",
         {},
         {{L"names", listText({L"a.txt", L"b.txt"}) + kSeparator}, {L"appendFileName", L"true"}},
         L"[FILENAME]=={\"a.txt\",\"b.txt\"}",
         {fileOf(tree, "a.txt"), fileOf(tree, "b.txt")}},
        {"filter property",
         {},
         {{L"names", listText({L"a.txt", L"b.txt"})}, {L"filter", L"[SIZE]>0"}, {L"appendFileName", L"true"}},
         L"[FILENAME]=={\"a.txt\",\"b.txt\"} && ([SIZE]>0)",
         {fileOf(tree, "a.txt")}},
        {"filter setting",
         {{L"filter", L"[SIZE]==0"}},
         {{L"names", listText({L"a.txt", L"b.txt"})}, {L"appendFileName", L"true"}},
         L"[FILENAME]=={\"a.txt\",\"b.txt\"} && ([SIZE]==0)",
         {fileOf(tree, "b.txt")}},
        {"filter property replaces the setting",
         {{L"filter", L"[SIZE]==0"}},
         {{L"name", L"a.txt"}, {L"filter", L"[SIZE]==5"}},
         L"[FILENAME]==\"a.txt\" && ([SIZE]==5)",
         {top}},
        {"empty filter property drops the setting",
         {{L"filter", L"[SIZE]==0"}},
         {{L"name", L"a.txt"}, {L"filter", L""}},
         L"[FILENAME]==\"a.txt\"",
         {top}},
        {"a name with a quote",
         {},
         {{L"name", L"say\"hi"}},
         L"[FILENAME]==\"say\\\"hi\"",
         {directoryOf(tree, "q")}},
        {"quotes in a list",
         {},
         {{L"names", L"say\"hi"}},
         L"[FILENAME]=={\"say\\\"hi\"}",
         {directoryOf(tree, "q")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row needs its own host because the settings are fixed when it is built.
        SearchHost host(c.settings);
        Properties properties = c.properties;
        // Added to every row to keep the search inside the tree; without include directories it
        // would cover the local file systems.
        properties.emplace_back(L"includeDirectories", root);
        TraceCapture capture;
        const auto result = host.evaluate(kExpression, properties);
        EXPECT_EQ(result.code, 0);
        // Compares the whole list, so a second query for the same evaluation would fail as well.
        EXPECT_EQ(queriesSent(capture), std::vector<std::wstring>{c.query});
        EXPECT_EQ(sorted(result.entries), sorted(c.found));
    }
}

class FindFilePathExDirectories : public ::testing::Test {
protected:
    // The link l/x carries the searched name too, but l is in no expected result, even where the
    // whole tree is searched: links are not listed.
    TempTree tree{{"a/x", "a/deep/x", "b/x", "c/x", "l/x -> ../a/x"}};

    std::wstring dir(const char* relative) { return support::wide(tree.path(relative)); }
    // The form in which a directory is listed, with a slash at the end, unlike the plain path that
    // dir gives for properties and settings.
    std::wstring found(const char* relative) { return directoryOf(tree, relative); }
};

TEST_F(FindFilePathExDirectories, PropertiesReplaceSettingsWhole) {
    struct Case {
        const char* what;
        Settings settings;
        Properties properties;
        std::vector<std::wstring> found;
    };
    // Repeated settings add up, so two includeDirectory entries search both b and c, but a
    // property drops them all instead of joining them. This holds for a property without entries
    // too: separators only leave no include path and find nothing, and an empty exclude text
    // excludes nothing. Excluding a also takes away a/deep below it.
    const Case cases[] = {
        {"include property",
         {},
         {{L"includeDirectories", listText({dir("a"), dir("c")})}},
         {found("a"), found("a/deep"), found("c")}},
        {"include setting",
         {{L"includeDirectory", dir("b")}, {L"includeDirectory", dir("c")}},
         {},
         {found("b"), found("c")}},
        {"include property over the setting",
         {{L"includeDirectory", dir("b")}},
         {{L"includeDirectories", dir("c")}},
         {found("c")}},
        {"include text of separators only: no include path",
         {{L"includeDirectory", dir("b")}},
         {{L"includeDirectories", kSeparator}},
         {}},
        {"exclude property",
         {},
         {{L"includeDirectories", dir("")}, {L"excludeDirectories", listText({dir("a/deep"), dir("b")})}},
         {found("a"), found("c")}},
        {"exclude setting",
         {{L"excludeDirectory", dir("a")}},
         {{L"includeDirectories", dir("")}},
         {found("b"), found("c")}},
        {"exclude property over the setting",
         {{L"excludeDirectory", dir("a")}},
         {{L"includeDirectories", dir("")}, {L"excludeDirectories", dir("c")}},
         {found("a"), found("a/deep"), found("b")}},
        {"empty exclude property drops the setting",
         {{L"excludeDirectory", dir("a")}},
         {{L"includeDirectories", dir("")}, {L"excludeDirectories", L""}},
         {found("a"), found("a/deep"), found("b"), found("c")}},
        {"not recursive",
         {},
         {{L"includeDirectories", listText({dir("a"), dir("b")})}, {L"recursive", L"false"}},
         {found("a"), found("b")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SearchHost host(c.settings);
        Properties properties = c.properties;
        properties.emplace_back(L"name", L"x");
        const auto result = host.evaluate(kExpression, properties);
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(sorted(result.entries), sorted(c.found));
    }
}

// Both x and y match in a, which would give the directory twice if each found file added an entry.
// Recursion is off so that a/deep, which also holds an x, stays out.
TEST_F(FindFilePathExDirectories, TwoListedNamesInOneDirectoryGiveItOnce) {
    tree.add("a/y");
    SearchHost host;
    const auto result = host.evaluate(
        kExpression,
        {{L"names", listText({L"x", L"y"})}, {L"includeDirectories", dir("a")}, {L"recursive", L"false"}});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.entries, std::vector<std::wstring>{found("a")});
}

// Lists that name a directory again, or one inside another, give each full path once, and each
// directory once.
TEST_F(FindFilePathExDirectories, OverlappingIncludeDirectoriesGiveEachFullPathOnce) {
    SearchHost host;
    for (const bool appendFileName : {true, false}) {
        SCOPED_TRACE(appendFileName ? "full paths" : "directories");
        // The list names a three times, as a, with a slash at the end and as a/deep/.., and a/deep
        // once. Searched one by one, these would find a/x three times and a/deep/x four times; one
        // entry for each is expected.
        const auto result = host.evaluate(
            kExpression,
            {{L"name", L"x"},
             {L"includeDirectories", listText({dir("a"), dir("a/deep"), dir("a") + L"/", dir("a/deep/..")})},
             {L"appendFileName", appendFileName ? L"true" : L"false"}});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(
            sorted(result.entries),
            appendFileName
                ? sorted({support::wide(tree.path("a/x")), support::wide(tree.path("a/deep/x"))})
                : sorted({support::wide(tree.path("a") + "/"), support::wide(tree.path("a/deep") + "/")}));
    }
}

TEST(FindFilePathExDefaults, WithoutIncludeDirectoriesEveryLocalFileSystemIsSearched) {
    TempTree tree;
    // The search reaches beyond the include directories of the other tests, so the name must be
    // one that no other file has.
    const std::string probe = uniqueName(tree, "fss-local-");
    tree.add("deep/er/" + probe);
    // A link of the same name one level higher. Only deep/er is expected, so this search leaves
    // links out as well.
    tree.add("deep/" + probe + " -> er/" + probe);
    SearchHost host(excludeAllBut(tree.root()));
    // Passes the name alone; a property with include directories would bypass the default under
    // test.
    const auto result = host.evaluate(kExpression, {{L"name", support::wide(probe)}});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.entries, std::vector<std::wstring>{directoryOf(tree, "deep/er")});
}

} // namespace
