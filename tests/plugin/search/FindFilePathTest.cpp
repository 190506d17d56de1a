/*
 * Runs FindFilePath searches over small temporary trees and checks the result code, the entries
 * and the query text sent to the scanner. Tests on the common tree share a fixture whose find()
 * puts the tree's root before the test's own properties and evaluates a fresh expression. Refusals
 * go through expectRefusals, and the settings tests build their own host because settings are
 * handed over before it initialises. Results that may hold several entries are sorted before they
 * are compared.
 */
#include "SearchTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace search_testing;
using support::TempTree;
using support::TraceCapture;

const std::wstring kExpression = L"FindFilePath";

TEST(FindFilePathValidation, FailuresLeaveTheVectorEmpty) {
    SearchHost host;
    // A missing name gives -12000 and is reported before a bad recursive value, so the last case
    // does not answer -12002. With a name present, recursive is refused for capitals and for an
    // empty text alike.
    expectRefusals(host, kExpression,
                   {
                       {"no name", {}, -12000},
                       {"no name, other properties", {{L"rootPath", L"/"}, {L"recursive", L"true"}}, -12000},
                       {"recursive in capitals", {{L"name", L"x"}, {L"recursive", L"TRUE"}}, -12002},
                       {"recursive empty", {{L"name", L"x"}, {L"recursive", L""}}, -12002},
                       {"name checked before recursive", {{L"recursive", L"yes"}}, -12000},
                   });
}

TEST(FindFilePathValidation, SearchesWithoutAProviderFailWithItsCode) {
    // The tree holds a file of the wanted name, so the refusal comes from the host that was not
    // initialised and not from a search without matches.
    TempTree tree({"hosts"});
    SearchHost host({}, /*initialise=*/false);
    expectRefusals(
        host, kExpression,
        {{"no provider", {{L"name", L"hosts"}, {L"rootPath", support::wide(tree.root())}}, -12014}});
}

class FindFilePathOnTree : public ::testing::Test {
protected:
    // Two "target" files in one directory of the pattern t*, a deeper one, links that must never
    // be listed (one to a file, one dangling), and names that need escaping.
    TempTree tree{{"a/target", "a/tail", "a/b/target", "c/other", "l/target -> ../a/target",
                   "l/tdangling -> nowhere", "q/say\"hi", "q/back\\slash"}};
    // Derived from tree, so it has to stay declared after it.
    std::wstring root = support::wide(tree.root());

    support::Evaluation find(const Properties& properties) {
        Properties rooted{{L"rootPath", root}};
        rooted.insert(rooted.end(), properties.begin(), properties.end());
        return host.evaluate(kExpression, rooted);
    }

    // Declared last, so the plug-in is destroyed before the tree it searched is removed.
    SearchHost host;
};

TEST_F(FindFilePathOnTree, ListsTheDirectoriesOfTheMatchingFilesOnce) {
    const auto result = find({{L"name", L"t*"}});
    EXPECT_EQ(result.code, 0);
    // a/ holds two matches and is listed once; l/ holds only links.
    EXPECT_EQ(sorted(result.entries), sorted({directoryOf(tree, "a"), directoryOf(tree, "a/b")}));
}

TEST_F(FindFilePathOnTree, AppendFileNameGivesFullPaths) {
    const auto result = find({{L"name", L"t*"}, {L"appendFileName", L"true"}});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(sorted(result.entries),
              sorted({fileOf(tree, "a/target"), fileOf(tree, "a/tail"), fileOf(tree, "a/b/target")}));

    // Any text but the exact true string keeps directory paths.
    const auto capitalised = find({{L"name", L"target"}, {L"appendFileName", L"True"}});
    // "True" is not an error, unlike a capitalised recursive: the search succeeds and lists
    // directories.
    EXPECT_EQ(sorted(capitalised.entries), sorted({directoryOf(tree, "a"), directoryOf(tree, "a/b")}));
}

TEST_F(FindFilePathOnTree, NonRecursiveSearchStaysInTheRootPath) {
    // Goes to the host directly because find() would add the tree's root as rootPath. a/b/target
    // matches the name too but lies below a/, so only a/ may be listed.
    const auto result = host.evaluate(
        kExpression,
        {{L"name", L"target"}, {L"rootPath", support::wide(tree.path("a"))}, {L"recursive", L"false"}});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.entries, std::vector<std::wstring>{directoryOf(tree, "a")});
}

TEST_F(FindFilePathOnTree, SendsTheNameTestAndFindsEscapedNames) {
    struct Case {
        std::wstring name;
        std::wstring query;
        std::vector<std::wstring> found;
    };
    // A quote and a backslash in the name each get a backslash in the query: say"hi is sent as
    // say\"hi. An empty name is not a missing one: it is sent as an empty text, matches nothing
    // and still answers 0.
    const Case cases[] = {
        {L"target", L"[FILENAME]==\"target\"", {directoryOf(tree, "a"), directoryOf(tree, "a/b")}},
        {L"", L"[FILENAME]==\"\"", {}},
        {L"say\"hi", L"[FILENAME]==\"say\\\"hi\"", {directoryOf(tree, "q")}},
        {L"back\\slash", L"[FILENAME]==\"back\\\\slash\"", {directoryOf(tree, "q")}},
        {L"nothing-here", L"[FILENAME]==\"nothing-here\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(support::narrow(c.name));
        // A new capture for each case, so that exactly one query is expected in it.
        TraceCapture capture;
        const auto result = find({{L"name", c.name}});
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(queriesSent(capture), std::vector<std::wstring>{c.query});
        EXPECT_EQ(sorted(result.entries), sorted(c.found));
    }
}

TEST_F(FindFilePathOnTree, EveryResultCallRunsANewSearch) {
    // Works on the expression itself, since evaluate() destroys its expression after one result.
    PluginSDK::Expression* object = nullptr;
    ASSERT_EQ(host.plugin().createExpression(kExpression.c_str(), &object), 0);
    object->setProperty(L"name", L"other");
    object->setProperty(L"rootPath", root.c_str());
    TraceCapture capture;
    PluginSDK::StringVector first;
    PluginSDK::StringVector second;
    EXPECT_EQ(object->getVectorResult(first), 0);
    // Disposing must not lose the properties: the second call still has to find c/other without
    // setting them again.
    object->disposeExpression();
    EXPECT_EQ(object->getVectorResult(second), 0);
    // Destroyed before the size assertions, which leave the test at once when they fail.
    host.plugin().destroyExpression(object);
    ASSERT_EQ(first.size(), 1);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(first[0].str(), directoryOf(tree, "c"));
    EXPECT_EQ(second[0].str(), directoryOf(tree, "c"));
    // Equal answers alone would not show a second search; two sent queries do.
    EXPECT_EQ(queriesSent(capture).size(), 2u);
}

TEST(FindFilePathSettings, ExcludeDirectorySettingPrunesTheSearch) {
    TempTree tree({"a/target", "a/b/target", "c/target"});
    // The repeated key adds a directory and does not replace the earlier one: both a/b and c must
    // vanish, leaving only a/.
    SearchHost host({{L"excludeDirectory", support::wide(tree.path("a/b"))},
                     {L"excludeDirectory", support::wide(tree.path("c"))}});
    const auto result =
        host.evaluate(kExpression, {{L"name", L"target"}, {L"rootPath", support::wide(tree.root())}});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.entries, std::vector<std::wstring>{directoryOf(tree, "a")});
}

TEST(FindFilePathSettings, WithoutRootPathEveryFileSystemIsSearched) {
    TempTree tree;
    // The name is built from the tree's root, so the file can only be added once the tree exists.
    const std::string probe = uniqueName(tree, "fss-everywhere-");
    tree.add("deep/er/" + probe);
    // The siblings are listed here, after the tree was made and before the search starts.
    SearchHost host(excludeAllBut(tree.root()));
    const auto result = host.evaluate(kExpression, {{L"name", support::wide(probe)}});
    EXPECT_EQ(result.code, 0);
    EXPECT_EQ(result.entries, std::vector<std::wstring>{directoryOf(tree, "deep/er")});
}

// The example of the documentation, on this machine's own hosts file.
TEST(FindFilePathMachine, FindsTheHostsFileUnderEtc) {
    if (::access("/etc/hosts", F_OK) != 0)
        GTEST_SKIP() << "no /etc/hosts on this machine";
    SearchHost host;
    const auto result = host.evaluate(kExpression, {{L"name", L"hosts"}, {L"rootPath", L"/etc"}});
    EXPECT_EQ(result.code, 0);
    // Other directories under /etc may hold a file named hosts as well, so the test asks only that
    // /etc/ is among the entries.
    EXPECT_THAT(result.entries, ::testing::Contains(std::wstring(L"/etc/")));
}

} // namespace
