// Texts from outside never change what a search asks: a name stays one name pattern, however
// much query text it holds.
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

TEST(UntrustedInput, NameWithQueryTextStaysOneNamePattern) {
    // As a pattern, "[FILENAME]" is one of its letters and "*" any rest.
    const std::string injection = "x\" || [FILENAME]==\"*";
    const std::string matchedByInjection = "x\" || F==\"rest";
    const std::string literal = "a\" || \"b";
    support::TempTree tree;
    // Written directly: the names hold "=", which the tree's list syntax reads as content.
    for (const std::string& name :
         {matchedByInjection, literal, std::string("other"), std::string("x"), std::string("back\\\"slash")})
        tree.write("dir/" + name, "");
    support::PluginHost host;
    host.set(L"provider", L"provider_standard");
    host.initialize();
    const struct {
        std::string name;
        std::vector<std::wstring> expected;
    } cases[] = {
        {injection, {support::wide(tree.path("dir/" + matchedByInjection))}},
        {literal, {support::wide(tree.path("dir/" + literal))}},
        {"back\\\"slash", {support::wide(tree.path("dir/back\\\"slash"))}},
        {"x\"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto name = support::wide(c.name);
        const auto root = support::wide(tree.root());
        const auto found = host.evaluate(
            L"FindFilePath", {{L"name", name}, {L"rootPath", root}, {L"appendFileName", L"true"}});
        EXPECT_EQ(found.code, 0);
        EXPECT_EQ(found.entries, c.expected);
        const auto foundEx =
            host.evaluate(L"FindFilePathEx",
                          {{L"names", name}, {L"includeDirectories", root}, {L"appendFileName", L"true"}});
        EXPECT_EQ(foundEx.entries, c.expected);
        const auto matched = host.evaluate(
            L"FileInfoMatch", {{L"name", name}, {L"rootPath", root}, {L"field", L"size"}, {L"values", L"0"}});
        EXPECT_STREQ(matched.scalar(), c.expected.empty() ? L"false" : L"true");
    }
}
