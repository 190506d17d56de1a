// The shared index directory cannot be turned against its owner: no link and no directory of
// another user on the way to it is used, and then the query answers from a walk with a warning.
// Within it, one index answers every query it covers, and the directory keeps to its size.
#include "ScanTestSupport.h"

#include "base/LosslessText.h"
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <thread>

namespace {

using scantest::shellQuote;

scantest::Scan scanOf(const std::string& root, bool recursive = true) {
    scantest::Scan scan;
    scan.query = scantest::nameQuery(L"*");
    scan.includes.push_back({root, recursive});
    scan.maxDataAge = 3600;
    return scan;
}

// A query of a provider of its own, so only the shared files can answer from an index.
scantest::Answer askShared(const std::string& cache, const scantest::Scan& scan,
                           std::map<std::string, std::string> settings = {}) {
    settings["cacheDirectory"] = cache;
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_remote_cache", settings);
    return scantest::run(*loaded.provider, scan);
}

std::vector<std::string> indexFiles(const std::string& directory) {
    return support::sortedLines(
        support::commandOutput("find " + shellQuote(directory) + " -name '*.fssidx' 2>/dev/null"));
}

std::vector<std::string> entriesOf(const std::string& directory) {
    return support::sortedLines(support::commandOutput("ls -A " + shellQuote(directory) + " 2>/dev/null"));
}

bool canRunAsNobody() {
    return support::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0;
}

// The cache path lies two levels below a world-writable sticky directory, as under /tmp; another
// user plants a link (to a directory of root's, as /etc) or a directory of its own at each level.
TEST(CacheDirectory, APathAnotherUserCanChangeIsNotUsed) {
    if (!canRunAsNobody())
        GTEST_SKIP() << "cannot run as uid 65534 (setpriv)";
    support::TempTree tree({"data/a.conf", "victim/"});
    ::chmod(tree.root().c_str(), 0755);
    const std::string shared = tree.path("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string cache = shared + "/a/b/cache";
    const std::string victim = shellQuote(tree.path("victim"));
    const struct {
        const char* label;
        std::string plant; // run as uid 65534 in the shared directory
    } cases[] = {
        {"first level a link", "ln -s " + victim + " a"},
        {"second level a link", "mkdir -m 0777 a && ln -s " + victim + " a/b"},
        {"the cache directory a link", "mkdir -p -m 0777 a/b && ln -s " + victim + " a/b/cache"},
        {"first level another user's", "mkdir -m 0755 a"},
        {"the cache directory another user's", "mkdir -p -m 0755 a/b/cache"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        support::runCommand("rm -rf " + shellQuote(shared) + "/*");
        ASSERT_EQ(support::runCommand("cd " + shellQuote(shared) +
                                      " && setpriv --reuid=65534 --regid=65534 --clear-groups sh -c " +
                                      shellQuote(c.plant)),
                  0);
        support::TraceCapture warnings;
        const scantest::Answer answer = askShared(cache, scanOf(tree.path("data")));
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.records.size(), 1u);
        EXPECT_EQ(entriesOf(tree.path("victim")), std::vector<std::string>{});
        EXPECT_EQ(indexFiles(tree.root()), std::vector<std::string>{});
        const std::vector<std::wstring> texts = warnings.texts(6, 2);
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts[0].rfind(L"Cache directory not used " + base::bytesToWide(cache) + L": ", 0), 0u)
            << texts[0];
    }

    // Nothing planted: root makes the path itself and uses it.
    support::runCommand("rm -rf " + shellQuote(shared) + "/*");
    support::TraceCapture warnings;
    EXPECT_EQ(askShared(cache, scanOf(tree.path("data"))).records.size(), 1u);
    EXPECT_EQ(warnings.texts(6, 2), std::vector<std::wstring>{});
    EXPECT_EQ(indexFiles(tree.root()).size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat((shared + "/a").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    EXPECT_EQ(status.st_uid, ::geteuid());
}

// A young index of a tree answers every query below it, with or without excludes, and a new
// index of a wider scope takes the place of the narrower ones: one file, not one per query.
TEST(CacheDirectory, OneIndexAnswersEveryQueryItCovers) {
    support::TempTree tree({"top/a/x/f.conf", "top/a/y.conf", "top/b/z.conf", "top/c.conf"});
    const std::string cache = tree.path("cache");
    const std::string top = tree.path("top");
    ASSERT_EQ(askShared(cache, scanOf(top)).records.size(), 4u);
    ASSERT_EQ(indexFiles(cache).size(), 1u);
    // Seen by a walk only.
    tree.add("top/a/new.conf");

    scantest::Scan excluding = scanOf(top + "/a");
    excluding.excludes.push_back({top + "/a/x", true});
    const struct {
        const char* label;
        scantest::Scan scan;
        size_t records;
    } queries[] = {
        {"a subtree", scanOf(top + "/a"), 2},
        {"a subtree with an exclude inside it", excluding, 1},
        {"one directory, not recursive", scanOf(top + "/b", false), 1},
        {"a deeper subtree", scanOf(top + "/a/x"), 1},
    };
    for (const auto& query : queries) {
        SCOPED_TRACE(query.label);
        const scantest::Answer answer = askShared(cache, query.scan);
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.records.size(), query.records);
    }
    EXPECT_EQ(indexFiles(cache).size(), 1u);

    // The other way round: narrow first, then the tree around it.
    support::runCommand("rm -rf " + shellQuote(cache));
    EXPECT_EQ(askShared(cache, scanOf(top + "/a")).records.size(), 3u);
    EXPECT_EQ(askShared(cache, scanOf(top + "/b")).records.size(), 1u);
    EXPECT_EQ(indexFiles(cache).size(), 2u);
    EXPECT_EQ(askShared(cache, scanOf(top)).records.size(), 5u);
    EXPECT_EQ(indexFiles(cache).size(), 1u);
}

// The files together stay within the limit, the least recently used dropped first; an index
// larger than the limit alone is kept, with a warning, rather than written by every query.
TEST(CacheDirectory, KeepsToItsSizeDroppingTheLeastRecentlyUsed) {
    support::TempTree tree;
    for (const char* name : {"t1", "t2", "t3"})
        for (int f = 0; f < 200; ++f)
            tree.add(std::string(name) + "/file" + std::to_string(f));
    const std::string probe = tree.path("probe");
    ASSERT_EQ(askShared(probe, scanOf(tree.path("t1"))).records.size(), 200u);
    const std::vector<std::string> files = indexFiles(probe);
    ASSERT_EQ(files.size(), 1u);
    struct stat status {};
    ASSERT_EQ(::stat(files[0].c_str(), &status), 0);
    const auto size = static_cast<uint64_t>(status.st_size);

    const std::string cache = tree.path("cache");
    const std::map<std::string, std::string> limit = {{"cacheMaxBytes", std::to_string(size * 5 / 2)}};
    auto ask = [&](const char* name) {
        return askShared(cache, scanOf(tree.path(name)), limit).records.size();
    };
    ASSERT_EQ(ask("t1"), 200u);
    ASSERT_EQ(ask("t2"), 200u);
    // Marks of last use a clock tick apart.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(ask("t1"), 200u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(ask("t3"), 200u);
    EXPECT_EQ(indexFiles(cache).size(), 2u);
    // t1 and t3 still answer from their files; t2 walks again.
    for (const char* name : {"t1", "t2", "t3"})
        tree.add(std::string(name) + "/new");
    EXPECT_EQ(ask("t1"), 200u);
    EXPECT_EQ(ask("t3"), 200u);
    EXPECT_EQ(ask("t2"), 201u);

    support::TraceCapture warnings;
    const std::string small = tree.path("small");
    EXPECT_EQ(askShared(small, scanOf(tree.path("t1")), {{"cacheMaxBytes", std::to_string(size / 2)}})
                  .records.size(),
              201u);
    EXPECT_EQ(indexFiles(small).size(), 1u);
    ASSERT_EQ(warnings.texts(6, 2).size(), 1u);
    EXPECT_EQ(warnings.texts(6, 2)[0].rfind(L"Index file kept, though ", 0), 0u) << warnings.texts(6, 2)[0];
    tree.add("t1/newer");
    EXPECT_EQ(askShared(small, scanOf(tree.path("t1")), {{"cacheMaxBytes", std::to_string(size / 2)}})
                  .records.size(),
              201u)
        << "answered from the file kept";
}

} // namespace
