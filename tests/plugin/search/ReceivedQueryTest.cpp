// What reaches the scanner: the scan library traces every query as its provider received it, so
// these tests see the settings and properties that a search passed on, not only its answers.
#include "SearchTesting.h"

#include "support/ScannerConfiguration.h"

#include <gtest/gtest.h>

namespace {

using namespace search_testing;
using support::TempTree;
using support::TraceCapture;

// The "Query received: " lines of the scan library, in order.
std::vector<std::wstring> queriesReceived(const TraceCapture& capture) {
    // Cut off each line below, so that the rest can be compared whole with what received() builds.
    const std::wstring prefix = L"Query received: ";
    std::vector<std::wstring> received;
    for (const auto& record : capture.records()) {
        // Component 6 is the scan library, while the plug-in traces as component 5; without this
        // test the plug-in's own messages would be searched too.
        if (record.component != 6 || record.level != 3 || record.text.compare(0, prefix.size(), prefix) != 0)
            continue;
        // Source files are named relative to the source tree, whatever machine built them.
        EXPECT_EQ(record.file.rfind("src/platform/fs/", 0), 0u) << record.file;
        received.push_back(record.text.substr(prefix.size()));
    }
    return received;
}

// The line that a query of these parts gives; `paths` and `fileSystems` as the trace writes them.
std::wstring received(const std::wstring& text, const std::wstring& paths, const std::wstring& fileSystems,
                      int assumeAutoFS, int maxDataAge, int maxQueryTime) {
    // Parts and units have to follow the trace exactly, since whole lines are compared. The end of
    // a default query reads "; assumeAutoFS 32; maxDataAge 3600 s; maxQueryTime 1800000 ms".
    return text + L"; " + paths + L"; " + fileSystems + L"; assumeAutoFS " + std::to_wstring(assumeAutoFS) +
           L"; maxDataAge " + std::to_wstring(maxDataAge) + L" s; maxQueryTime " +
           std::to_wstring(maxQueryTime) + L" ms";
}

const std::wstring kNoFileSystems = L"include file systems none; exclude file systems none";

TEST(ReceivedQuery, CarriesEverySettingAndProperty) {
    TempTree tree({"a/", "x/", "y/"});
    const std::wstring root = support::wide(tree.root());
    const std::wstring x = support::wide(tree.path("x"));
    const std::wstring y = support::wide(tree.path("y"));
    // Repeated names add up instead of replacing each other: both excluded directories and both
    // excluded file systems reach the query. maxDataAge is set in minutes and sent in seconds, so
    // 2 becomes 120; maxQueryTime is set in seconds and sent in milliseconds, so 10 becomes 10000.
    const Settings everySetting = {
        {L"assumeAutoFS", L"local"},     {L"excludeDirectory", x},       {L"excludeDirectory", y},
        {L"includeFileSystem", L"ext4"}, {L"excludeFileSystem", L"nfs"}, {L"excludeFileSystem", L"tmpfs"},
        {L"maxDataAge", L"2"},           {L"maxQueryTime", L"10"},
    };
    const std::wstring everyFileSystem = L"include file systems ext4; exclude file systems nfs, tmpfs";
    struct Case {
        const char* what;
        Settings settings;
        std::wstring expression;
        Properties properties;
        std::wstring expected;
    };
    // Excluded directories take the search's own recursive flag, as the "(not recursive)" after x
    // and y shows. In the extended search the excludeDirectories property replaces the configured
    // ones, so x is gone and only y is left, and assumeAutoFS stays 32 whatever is configured. A
    // configured filter is joined to the name condition with && and put in parentheses.
    const Case cases[] = {
        {"defaults",
         {},
         L"FindFilePath",
         {{L"name", L"f"}, {L"rootPath", root}},
         received(L"[FILENAME]==\"f\"", L"include " + root + L" (recursive); exclude none", kNoFileSystems,
                  32, 3600, 1800000)},
        {"every setting, not recursive",
         everySetting,
         L"FindFilePath",
         {{L"name", L"f"}, {L"rootPath", root}, {L"recursive", L"false"}},
         received(L"[FILENAME]==\"f\"",
                  L"include " + root + L" (not recursive); exclude " + x + L" (not recursive), " + y +
                      L" (not recursive)",
                  everyFileSystem, 2, 120, 10000)},
        {"file info, remote automounts",
         {{L"assumeAutoFS", L"remote"}, {L"excludeDirectory", x}},
         L"FileInfoMatch",
         {{L"name", L"f"}, {L"rootPath", root}, {L"field", L"size"}, {L"values", L"0"}},
         received(L"[FILENAME]==\"f\"", L"include " + root + L" (recursive); exclude " + x + L" (recursive)",
                  kNoFileSystems, 4, 3600, 1800000)},
        {"extended search: its own directories, no drive type",
         everySetting,
         L"FindFilePathEx",
         {{L"name", L"f"},
          {L"includeDirectories", root},
          {L"excludeDirectories", y},
          {L"recursive", L"false"}},
         received(L"[FILENAME]==\"f\"",
                  L"include " + root + L" (not recursive); exclude " + y + L" (not recursive)",
                  everyFileSystem, 32, 120, 10000)},
        {"extended search: the configured directories and filter",
         {{L"assumeAutoFS", L"other"},
          {L"includeDirectory", root},
          {L"excludeDirectory", x},
          {L"filter", L"[SIZE] > 0"}},
         L"FindFilePathEx",
         {{L"name", L"f"}},
         received(L"[FILENAME]==\"f\" && ([SIZE] > 0)",
                  L"include " + root + L" (recursive); exclude " + x + L" (recursive)", kNoFileSystems, 32,
                  3600, 1800000)},
        {"link list, other automounts",
         {{L"assumeAutoFS", L"other"}, {L"excludeFileSystem", L"nfs"}, {L"excludeDirectory", x}},
         L"ShortcutList",
         {{L"rootPath", root}, {L"recursive", L"false"}},
         received(L"[FILENAME]==\"*\"",
                  L"include " + root + L" (not recursive); exclude " + x + L" (not recursive)",
                  L"include file systems none; exclude file systems nfs", 0, 3600, 1800000)},
        {"link target list",
         everySetting,
         L"ShortcutTargetList",
         {{L"rootPath", root}},
         received(L"[FILENAME]==\"*\"",
                  L"include " + root + L" (recursive); exclude " + x + L" (recursive), " + y +
                      L" (recursive)",
                  everyFileSystem, 2, 120, 10000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new host for each case, since the settings are taken at initialisation.
        SearchHost host(c.settings);
        TraceCapture capture;
        // No file in the tree is called "f", and an empty result still counts as success.
        EXPECT_EQ(host.evaluate(c.expression, c.properties).code, 0);
        // Comparing the whole vector also proves that each of these searches sends exactly one
        // query.
        EXPECT_EQ(queriesReceived(capture), std::vector<std::wstring>{c.expected});
    }
}

TEST(ReceivedQuery, SecondInitializationTakesTheNewSettings) {
    TempTree tree;
    const Properties properties = {{L"name", L"f"}, {L"rootPath", support::wide(tree.root())}};
    SearchHost host({{L"maxDataAge", L"2"}, {L"assumeAutoFS", L"local"}});
    // Drops the query text and the paths, which differ from tree to tree. The marker has to be in
    // the line: without it substr() would throw.
    const auto tail = [&](const std::wstring& line) { return line.substr(line.find(L"; assumeAutoFS")); };
    {
        TraceCapture capture;
        host.evaluate(L"FindFilePath", properties);
        const auto lines = queriesReceived(capture);
        // Fatal on purpose, because the next line reads the first element.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(tail(lines[0]), L"; assumeAutoFS 2; maxDataAge 120 s; maxQueryTime 1800000 ms");
    }
    // The order matters: the plug-in is cleaned up, the settings are changed, and only the next
    // initialisation reads them. The new values replace the old, so 3 minutes give 180 s and
    // "remote" gives 4.
    host.cleanup();
    host.set(L"maxDataAge", L"3");
    host.set(L"assumeAutoFS", L"remote");
    host.initialize();
    {
        TraceCapture capture;
        host.evaluate(L"FindFilePath", properties);
        const auto lines = queriesReceived(capture);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(tail(lines[0]), L"; assumeAutoFS 4; maxDataAge 180 s; maxQueryTime 1800000 ms");
    }
}

// A scanner whose every query may run one millisecond, one walker thread and a thousand
// directories: the walk cannot finish in time, on any machine.
TEST(ReceivedQuery, TimeOutReachesTheHostAsItsOwnCode) {
    std::vector<std::string> directories;
    // Spreads the directories over twenty parents of fifty each; 120 / 50 is 2, so number 120
    // becomes "d2/120/".
    for (int i = 0; i < 1000; ++i)
        directories.push_back("d" + std::to_string(i / 50) + "/" + std::to_string(i) + "/");
    TempTree tree(directories);
    // Has to be in place before the host is made: PluginHost installs a default scanner
    // configuration of its own when it finds none.
    const support::ScannerConfiguration scanner("[fscanner]\nthreads = 1\nqueryTimeLimit = 1\n");
    for (const wchar_t* provider : {L"provider_standard", L"provider_cache"}) {
        SCOPED_TRACE(support::narrow(provider));
        // The plain host is used because SearchHost is tied to one provider, and the time-out must
        // look the same from both.
        support::PluginHost host;
        host.set(L"provider", provider);
        host.initialize();
        TraceCapture capture;
        const auto result =
            host.evaluate(L"FindFilePath", {{L"name", L"f"}, {L"rootPath", support::wide(tree.root())}});
        EXPECT_EQ(result.code, -12013);
        // Whatever the walk had found before it was stopped must not be passed off as a result.
        EXPECT_TRUE(result.entries.empty());
        EXPECT_EQ(capture.texts(5, 1), std::vector<std::wstring>{L"fs query timed-out"});
    }
}

// The default provider keeps what it found for maxDataAge: a file made after the first search is
// found by the second only when no age is allowed. (An index that follows the file system would
// find it at any age; this one is told not to follow.)
TEST(ReceivedQuery, DefaultProviderAnswersFromDataYoungerThanTheMaximumAge) {
    // Created before any host, which would otherwise put a default configuration in place, and
    // kept for all three cases.
    const support::ScannerConfiguration scanner("[fscanner]\nfollowChanges = off\nhostLifetime = long\n");
    struct Case {
        const wchar_t* maxDataAge;
        bool newFileSeen;
    };
    // A null age leaves the setting out, so the default of 3600 s applies; "5" allows five
    // minutes. Both are far longer than the test takes, so the first answer is reused; "0" forces
    // a new look at the files.
    for (const Case c : {Case{nullptr, false}, Case{L"5", false}, Case{L"0", true}}) {
        SCOPED_TRACE(c.maxDataAge != nullptr ? support::narrow(c.maxDataAge) : "absent");
        // A tree of its own for each case, so that nothing kept for an earlier root can answer for
        // this one.
        TempTree tree({"dir/old.txt"});
        // Full paths are needed: without the file names both files would give the same directory,
        // and the new one could not be told from the old.
        const Properties properties = {
            {L"name", L"*.txt"}, {L"rootPath", support::wide(tree.root())}, {L"appendFileName", L"true"}};
        support::PluginHost host;
        if (c.maxDataAge != nullptr)
            host.set(L"maxDataAge", c.maxDataAge);
        host.initialize();
        const std::wstring oldFile = fileOf(tree, "dir/old.txt");
        // This first search is what gives the provider something to keep, so it has to come before
        // the new file is added.
        EXPECT_EQ(host.evaluate(L"FindFilePath", properties).entries, std::vector<std::wstring>{oldFile});
        tree.add("dir/new.txt");
        // Listed in sorted order, "new" before "old", to agree with the sorted entries below.
        const std::vector<std::wstring> expected =
            c.newFileSeen ? std::vector<std::wstring>{fileOf(tree, "dir/new.txt"), oldFile}
                          : std::vector<std::wstring>{oldFile};
        EXPECT_EQ(sorted(host.evaluate(L"FindFilePath", properties).entries), expected);
    }
}

} // namespace
