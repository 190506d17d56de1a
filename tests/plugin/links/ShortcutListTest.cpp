// ShortcutList and ShortcutTargetList through the loaded plug-in and the real scanner, compared
// with what find and readlink say about the same tree.

#include "LinkMarks.h"

#include "support/PluginHost.h"
#include "support/ScannerConfiguration.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

const std::vector<std::wstring> kListExpressions = {L"ShortcutList", L"ShortcutTargetList"};

std::vector<std::string> sortedNarrow(const std::vector<std::wstring>& entries) {
    std::vector<std::string> lines;
    for (const auto& entry : entries)
        lines.push_back(support::narrow(entry));
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

// Sorted output of find for the links under `root`.
std::vector<std::string> findLinks(const std::string& root, bool recursive) {
    return support::sortedLines(support::commandOutput(
        "find " + quoted(root) + (recursive ? "" : " -maxdepth 1") + " -type l 2>/dev/null"));
}

// Sorted readlink output for those links.
std::vector<std::string> findTargets(const std::string& root, bool recursive) {
    return support::sortedLines(support::commandOutput("find " + quoted(root) +
                                                       (recursive ? "" : " -maxdepth 1") +
                                                       " -type l -exec readlink {} \\; 2>/dev/null"));
}

// Every list test presets the vector with a stale entry: no earlier answer may survive a call.
PluginSDK::StringVector evaluateList(support::PluginHost& host, const std::wstring& expression,
                                     const Properties& properties, long& code) {
    PluginSDK::StringVector result;
    result.addString(L"stale entry");
    PluginSDK::Expression* object = nullptr;
    EXPECT_EQ(host.plugin().createExpression(expression.c_str(), &object), 0);
    EXPECT_NE(object, nullptr);
    if (object == nullptr)
        return result;
    for (const auto& [name, value] : properties)
        object->setProperty(name.c_str(), value.c_str());
    code = object->getVectorResult(result);
    host.plugin().destroyExpression(object);
    return result;
}

class LinkListProperties : public ::testing::Test {
protected:
    support::PluginHost host;
    support::TempTree tree{{"a -> b"}};
};

TEST_F(LinkListProperties, InvalidPropertiesEmptyTheVectorAndRunNoSearch) {
    const std::wstring root = support::wide(tree.root());
    const std::vector<std::pair<Properties, long>> rows = {
        {{}, -12001},
        {{{L"recursive", L"true"}}, -12001},
        {{{L"rootPath", root}, {L"recursive", L"True"}}, -12002},
        {{{L"rootPath", root}, {L"recursive", L""}}, -12002},
        {{{L"rootPath", root}, {L"recursive", L"yes"}}, -12002},
        // Valid properties, but no provider is loaded.
        {{{L"rootPath", root}}, -12014},
    };
    for (const auto& expression : kListExpressions) {
        for (const auto& [properties, expected] : rows) {
            SCOPED_TRACE(support::narrow(expression) + " " + std::to_string(expected));
            long code = 1;
            const auto result = evaluateList(host, expression, properties, code);
            EXPECT_EQ(code, expected);
            EXPECT_EQ(result.size(), 0);
        }
    }
    // The searches built the query configuration; as a host would, clean up to drop it.
    host.cleanup();
}

class LinkLists : public ::testing::Test {
protected:
    void SetUp() override {
        host.set(L"provider", L"provider_standard");
        host.initialize();
        tree.add("top/absolute -> " + tree.path("top/data/file"));
    }

    std::vector<std::wstring> list(const std::wstring& expression, const Properties& properties) {
        const auto evaluation = host.evaluate(expression, properties);
        EXPECT_EQ(evaluation.code, 0) << support::narrow(expression);
        return evaluation.entries;
    }

    support::PluginHost host;
    // Links at the root and below it, to files, to nothing, to a link and to a directory (whose
    // links must not be reached a second time through it), with names and targets that are no
    // UTF-8; regular files and directories, which are no links.
    support::TempTree tree{{"top/data/file=content", "top/data/plain", "top/empty/", "top/root -> data/file",
                            "top/data/inner -> file", "top/data/deep/x/dangling -> ../../nowhere",
                            "top/data/deep/chain -> ../inner", "top/data/dirlink -> deep",
                            "top/data/sp ace -> with blank", "top/data/odd\xff -> target\xfe", "top/files/a",
                            "top/files/b=x"}};
};

TEST_F(LinkLists, ListsEveryLinkThatFindFindsWithAndWithoutRecursion) {
    const std::wstring root = support::wide(tree.path("top"));
    struct Row {
        Properties properties;
        bool recursive;
    };
    const std::vector<Row> rows = {
        {{{L"rootPath", root}}, true},
        {{{L"rootPath", root}, {L"recursive", L"true"}}, true},
        {{{L"rootPath", root}, {L"recursive", L"false"}}, false},
        {{{L"rootPath", root + L"/data"}, {L"recursive", L"false"}}, false},
    };
    for (const auto& row : rows) {
        const std::string rootPath = support::narrow(row.properties[0].second);
        SCOPED_TRACE(rootPath + (row.recursive ? " recursive" : " flat"));
        EXPECT_EQ(sortedNarrow(list(L"ShortcutList", row.properties)), findLinks(rootPath, row.recursive));
        EXPECT_EQ(sortedNarrow(list(L"ShortcutTargetList", row.properties)),
                  findTargets(rootPath, row.recursive));
    }
    // The fixture's expectations themselves: find sees every kind of link, and no other file.
    EXPECT_EQ(findLinks(tree.path("top"), true).size(), 8u);
    EXPECT_EQ(findLinks(tree.path("top"), false).size(), 2u);
}

TEST_F(LinkLists, EachTargetIsTheStoredTextOfTheListedLink) {
    const Properties properties = {{L"rootPath", support::wide(tree.path("top"))}};
    const auto paths = list(L"ShortcutList", properties);
    std::vector<std::wstring> expected;
    for (const auto& linkPath : paths)
        expected.push_back(
            host.evaluate(L"ShortcutInfo", {{L"absolutePath", linkPath}, {L"field", L"target"}})
                .scalar.str());
    const auto targets = list(L"ShortcutTargetList", properties);
    EXPECT_EQ(sortedNarrow(targets), sortedNarrow(expected));
    EXPECT_NE(std::find(targets.begin(), targets.end(), std::wstring(L"target") + wchar_t(0xDCFE)),
              targets.end());
    EXPECT_NE(std::find(targets.begin(), targets.end(), support::wide(tree.path("top/data/file"))),
              targets.end());
}

TEST_F(LinkLists, ARootWithoutLinksGivesAnEmptyList) {
    for (const auto& expression : kListExpressions) {
        for (const char* dir : {"top/empty", "top/files"}) {
            SCOPED_TRACE(support::narrow(expression) + " " + dir);
            long code = 1;
            const auto result =
                evaluateList(host, expression, {{L"rootPath", support::wide(tree.path(dir))}}, code);
            EXPECT_EQ(code, 0);
            EXPECT_EQ(result.size(), 0);
        }
    }
}

TEST_F(LinkLists, ConfiguredExcludeDirectoriesAreLeftOut) {
    host.set(L"excludeDirectory", support::wide(tree.path("top/data/deep")));
    const auto paths = sortedNarrow(list(L"ShortcutList", {{L"rootPath", support::wide(tree.path("top"))}}));
    std::vector<std::string> expected;
    for (const auto& path : findLinks(tree.path("top"), true))
        if (path.rfind(tree.path("top/data/deep/"), 0) != 0)
            expected.push_back(path);
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(paths.size(), 6u);
}

TEST_F(LinkLists, TargetListMarksEveryReadingAndTheLinkListReadsNone) {
    const Properties properties = {{L"rootPath", support::wide(tree.path("top"))}};
    const long links = static_cast<long>(findLinks(tree.path("top"), true).size());
    {
        support::TraceCapture capture;
        EXPECT_EQ(static_cast<long>(list(L"ShortcutTargetList", properties).size()), links);
        const auto count = links::countMarks(capture, "ShortcutTargetList operand");
        EXPECT_EQ(count.entries, links);
        EXPECT_EQ(count.exits, links);
        for (const auto& record : capture.records()) {
            if (record.component != links::kMarkComponent)
                continue;
            EXPECT_EQ(record.scope, L"getTargetPath");
            EXPECT_EQ(record.file, "src/plugins/FssPlugin/ShortcutTargetList");
        }
    }
    {
        support::TraceCapture capture;
        list(L"ShortcutList", properties);
        EXPECT_TRUE(capture.texts(links::kMarkComponent).empty());
    }
}

// The whole of a real system directory, as the host sees it.
TEST_F(LinkLists, SystemConfigurationDirectoryMatchesFindAndReadlink) {
    const auto paths = list(L"ShortcutList", {{L"rootPath", L"/etc"}});
    EXPECT_FALSE(paths.empty());
    EXPECT_EQ(sortedNarrow(paths), findLinks("/etc", true));
    for (const auto& linkPath : paths) {
        SCOPED_TRACE(support::narrow(linkPath));
        const auto info =
            host.evaluate(L"ShortcutInfo", {{L"absolutePath", linkPath}, {L"field", L"target"}});
        EXPECT_EQ(info.code, 0);
        EXPECT_EQ(support::narrow(info.scalar.str()) + "\n",
                  support::commandOutput("readlink " + quoted(support::narrow(linkPath))));
    }
}

// Hundreds of links in one directory whose path is nearly as long as a path can be: the scanner
// delivers one directory's entries in the same order on every search, so one search's link
// paths give the order of the next one's targets. A link with a long name there has a full path
// longer than a path the system's calls take; some targets are as long as a target can be.
class LongLinkList : public ::testing::Test {
protected:
    static constexpr int kLinks = 700;

    void SetUp() override {
        std::string directory = tree.root();
        while (directory.size() < 3950) {
            directory += "/" + std::string(std::min<size_t>(200, 3950 - directory.size()), 'd');
            ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0) << directory.size();
        }
        const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
        for (int i = 0; i < kLinks; ++i) {
            const std::string number = std::to_string(i);
            const std::string name = i % 7 == 3 ? number + std::string(200, 'n') : "l" + number;
            const std::string target =
                i % 7 == 1 ? std::string(4095 - number.size(), 't') + number : "../t" + number;
            ASSERT_EQ(::symlinkat(target.c_str(), fd, name.c_str()), 0) << name;
        }
        ::close(fd);
        root = support::wide(tree.root());
    }

    support::TempTree tree;
    std::wstring root;
};

TEST_F(LongLinkList, TargetsReadOnThreadsComeInTheOrderOfTheirLinksWithPairedMarks) {
    for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(std::string("threads = ") + threads);
        const support::ScannerConfiguration scanner(std::string("[fscanner]\nthreads = ") + threads + "\n");
        support::PluginHost host;
        host.set(L"provider", L"provider_standard");
        host.initialize();

        const auto paths = host.evaluate(L"ShortcutList", {{L"rootPath", root}}).entries;
        ASSERT_EQ(paths.size(), static_cast<size_t>(kLinks));
        // What one reading after the other answers, as the host sees each reading: every link,
        // whatever its path's length, so the two lists pair by position.
        std::vector<std::wstring> expected;
        size_t longTargets = 0;
        size_t longPaths = 0;
        for (const auto& linkPath : paths) {
            const auto info =
                host.evaluate(L"ShortcutInfo", {{L"absolutePath", linkPath}, {L"field", L"target"}});
            EXPECT_NE(info.scalar.length(), 0) << support::narrow(linkPath).size();
            expected.push_back(info.scalar.str());
            longTargets += expected.back().size() == 4095;
            longPaths += linkPath.size() >= PATH_MAX;
        }
        EXPECT_EQ(longTargets, static_cast<size_t>(kLinks / 7));
        EXPECT_EQ(longPaths, static_cast<size_t>(kLinks / 7));

        support::TraceCapture capture;
        const auto targets = host.evaluate(L"ShortcutTargetList", {{L"rootPath", root}});
        EXPECT_EQ(targets.code, 0);
        EXPECT_EQ(targets.entries, expected);

        // One entry and one exit per link; no reading's exit comes before its entry.
        const std::wstring entry = L"entry ShortcutTargetList operand";
        const std::wstring exit = L"exit ShortcutTargetList operand";
        long open = 0;
        long entries = 0;
        for (const auto& text : capture.texts(links::kMarkComponent, 3)) {
            ASSERT_TRUE(text == entry || text == exit) << support::narrow(text);
            open += text == entry ? 1 : -1;
            entries += text == entry;
            ASSERT_GE(open, 0);
        }
        EXPECT_EQ(open, 0);
        EXPECT_EQ(entries, kLinks);
    }
}

} // namespace
