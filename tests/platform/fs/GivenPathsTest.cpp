// Roots and exclude paths mean the paths the caller wrote: a root given through a symbolic link
// is answered under that path, and an exclude path hides what lies below it as written, not the
// target of a link in it; an exclude written without a link names the directory wherever a
// root shows it.
#include "ScanTestSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {

const char* const kProviders[] = {"provider_standard", "provider_cache", "provider_remote_cache"};

// Directory paths of the records, relative to `root`, sorted.
std::vector<std::string> directories(const scantest::Answer& answer, const std::string& root) {
    std::vector<std::string> out;
    for (const scantest::Record& record : answer.records)
        out.push_back(record.directory.substr(0, root.size()) == root ? record.directory.substr(root.size())
                                                                      : record.directory);
    return out;
}

class GivenPaths : public ::testing::TestWithParam<const char*> {
protected:
    GivenPaths() : m_Tree({"real/top.txt", "real/sub/low.txt", "link -> real", "cache/"}) {}

    scantest::Answer scan(const std::vector<scantest::PathFlag>& includes,
                          const std::vector<scantest::PathFlag>& excludes = {}) {
        if (!m_Loaded.provider)
            m_Loaded = scantest::loadProvider(GetParam(), {{"cacheDirectory", m_Tree.path("cache")}});
        scantest::Scan request;
        request.query = scantest::nameQuery(L"*.txt");
        request.includes = includes;
        request.excludes = excludes;
        request.maxDataAge = 600;
        return scantest::run(*m_Loaded.provider, request);
    }

    support::TempTree m_Tree;
    scantest::LoadedProvider m_Loaded;
};

TEST_P(GivenPaths, RootThroughALinkIsAnsweredUnderThePathAsGiven) {
    const std::string root = m_Tree.root() + "/";
    // The whole tree first: a cache provider keeps its index, which holds the real directory
    // only and must not answer for the link.
    EXPECT_EQ(directories(scan({{m_Tree.root(), true}}), root),
              (std::vector<std::string>{"real/", "real/sub/"}));
    for (const std::string& given :
         {root + "link", root + "link/", root + "./link//sub/..", root + "real/../link"}) {
        SCOPED_TRACE(given);
        const scantest::Answer answer = scan({{given, true}});
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(directories(answer, root), (std::vector<std::string>{"link/", "link/sub/"}));
    }
    EXPECT_EQ(directories(scan({{root + "link/sub", false}}), root), (std::vector<std::string>{"link/sub/"}));
}

TEST_P(GivenPaths, ExcludesAreComparedAsWrittenAfterCleanUp) {
    const std::string root = m_Tree.root() + "/";
    struct Case {
        const char* label;
        std::vector<scantest::PathFlag> excludes;
        std::vector<std::string> found;
    };
    const std::vector<Case> table = {
        {"a link's path hides nothing of its target", {{root + "link", true}}, {"real/", "real/sub/"}},
        {"repeated separators and dots", {{root + ".//real/./sub//", true}}, {"real/"}},
        {"dot-dot through the link is cleaned as text", {{root + "link/../real/sub", true}}, {"real/"}},
        {"files only", {{root + "real", false}}, {"real/sub/"}},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(directories(scan({{m_Tree.root(), true}}, row.excludes), root), row.found);
    }
    // Through a link root, an exclude below the link applies, and so does one that names the
    // directory by its real path.
    EXPECT_EQ(directories(scan({{root + "link", true}}, {{root + "link/sub", true}}), root),
              (std::vector<std::string>{"link/"}));
    EXPECT_EQ(directories(scan({{root + "link", true}}, {{root + "real/sub", true}}), root),
              (std::vector<std::string>{"link/"}));
}

INSTANTIATE_TEST_SUITE_P(EveryProvider, GivenPaths, ::testing::ValuesIn(kProviders));

} // namespace
