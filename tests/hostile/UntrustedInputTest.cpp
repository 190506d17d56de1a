// Texts from outside never change what a search asks: a name stays one name pattern, however
// much query text it holds.
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

// Each name is put to three evaluations over the same five files, and the two that list paths must
// return exactly the expected list, so an extra path fails as surely as a missing one. If the
// quote in the name ended the pattern, the rest would become a second term matching every file,
// and other and x would turn up too.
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
        // Finding nothing is no error: x" has no match, since the file is named x without the
        // quote, and still has to return 0.
        EXPECT_EQ(found.code, 0);
        EXPECT_EQ(found.entries, c.expected);
        const auto foundEx =
            host.evaluate(L"FindFilePathEx",
                          {{L"names", name}, {L"includeDirectories", root}, {L"appendFileName", L"true"}});
        EXPECT_EQ(foundEx.entries, c.expected);
        // The files were written empty, so size 0 holds for whatever the name finds and the scalar
        // tells whether a file was found at all.
        const auto matched = host.evaluate(
            L"FileInfoMatch", {{L"name", name}, {L"rootPath", root}, {L"field", L"size"}, {L"values", L"0"}});
        EXPECT_STREQ(matched.scalar(), c.expected.empty() ? L"false" : L"true");
    }
}

TEST(UntrustedInput, FiltersOfAnyLengthOrDepthAnswerOrFail) {
    // A million terms joined by && and || in turn; only the last one matches the file.
    std::wstring chain = L"[SIZE]==7";
    // Each joined term takes 11 characters, two for the operator and nine for the comparison, so
    // the reserve spares repeated regrowth.
    chain.reserve(11 * 1000000);
    // Odd steps add || and even ones &&, and the loop ends on the odd 999999. Neither file has
    // seven bytes, so every term up to here is false and the closing ||[SIZE]==5 decides alone.
    for (int i = 1; i < 1000000; ++i)
        chain += i % 2 == 0 ? L"&&[SIZE]==7" : L"||[SIZE]==7";
    chain += L"||[SIZE]==5";
    // The parentheses balance, so depth alone is what gets this filter refused.
    const std::wstring deep = std::wstring(100000, L'(') + L"[SIZE]==5" + std::wstring(100000, L')');
    support::TempTree tree({"a.txt=12345", "b.txt"});
    const std::wstring root = support::wide(tree.root());
    const std::wstring found = support::wide(tree.path("a.txt"));
    const struct {
        const char* what;
        // Refers to the long strings above instead of copying them, so they must outlive the
        // table.
        const std::wstring& filter;
        long code;
        std::vector<std::wstring> entries;
    } cases[] = {
        {"long chain", chain, 0, {found}},
        {"deep nesting", deep, -12012, {}},
    };
    for (const auto& c : cases) {
        // The same text arrives by two routes: as a setting, given before initialize, or as a
        // property of the one search. Both must end in the same code, entries and error text.
        for (const bool asSetting : {false, true}) {
            SCOPED_TRACE(std::string(c.what) +
                         (asSetting ? " as the filter setting" : " as the filter property"));
            support::PluginHost host;
            host.set(L"provider", L"provider_standard");
            if (asSetting)
                host.set(L"filter", c.filter);
            host.initialize();
            std::vector<std::pair<std::wstring, std::wstring>> properties = {
                {L"names", support::listText({L"a.txt", L"b.txt"})},
                {L"includeDirectories", root},
                {L"appendFileName", L"true"}};
            if (!asSetting)
                properties.emplace_back(L"filter", c.filter);
            // Made after initialize, so that the errors read below come from the search.
            support::TraceCapture capture(1);
            const auto result = host.evaluate(L"FindFilePathEx", properties);
            EXPECT_EQ(result.code, c.code);
            EXPECT_EQ(result.entries, c.entries);
            const std::vector<std::wstring> errors = capture.texts(6);
            if (c.code == 0) {
                EXPECT_TRUE(errors.empty());
            } else {
                ASSERT_EQ(errors.size(), 1u);
                // The filter starts at 34, inside the clause's own '(' (the first level): its
                // 200th '(' is one level too many.
                const std::wstring expected = L"Query text does not parse at position 234: expected a "
                                              L"shallower nesting of '(' and '!' in [";
                EXPECT_EQ(errors[0].substr(0, expected.size()), expected);
            }
        }
    }
}
