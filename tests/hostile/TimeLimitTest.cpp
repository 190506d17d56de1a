// The time limit holds in every phase of the cache providers: the walk and the layout of a new
// index, the writing and the reading of the shared file, the search, the re-stat of the matches
// and the writing of the records. A tree whose answer takes at least ten times the smallest
// limit is asked with limits spread over the whole answer; each query stops within 100 ms past
// its limit, answers 2 (or all records, when it was done first), and holds no descriptor after.
#include "ScanTestSupport.h"

#include "support/OpenDescriptors.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A chain of directories deeper than PATH_MAX, each holding the one file "m" that the query asks
// for beside the next directory: every phase has thousands of steps, so a short limit falls in
// any of them.
constexpr int kLevels = 2000;
constexpr size_t kMatches = kLevels;
constexpr double kGraceMilliseconds = 100;

class TimeLimit : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Tree = new support::TempTree;
        ::mkdir(s_Tree->path("tree").c_str(), 0755);
        int fd = ::open(s_Tree->path("tree").c_str(), O_RDONLY | O_DIRECTORY);
        for (int level = 0; level < kLevels && fd >= 0; ++level) {
            ::close(::openat(fd, "m", O_CREAT | O_WRONLY, 0644));
            ::mkdirat(fd, "d", 0755);
            const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
            ::close(fd);
            fd = next;
        }
        ::close(fd);
    }
    static void TearDownTestSuite() {
        delete s_Tree;
        s_Tree = nullptr;
    }

    // Not following changes: a followed index keeps its notifier's descriptors open while it is
    // loaded, which would blur the count of what a query left open.
    scantest::LoadedProvider load(const char* provider) const {
        return scantest::loadProvider(
            provider, {{"threads", "1"}, {"cacheDirectory", m_Cache.path("c")}, {"followChanges", "off"}});
    }
    void dropSharedIndexes() const {
        support::runCommand("rm -rf " + scantest::shellQuote(m_Cache.path("c")));
    }

    static scantest::Answer ask(FsProvider& provider, int maxQueryTime) {
        scantest::Scan scan;
        scan.query = scantest::nameQuery(L"m");
        scan.includes.push_back({s_Tree->path("tree"), true});
        scan.maxDataAge = 3600;
        scan.maxQueryTime = maxQueryTime;
        return scantest::run(provider, scan);
    }

    // Limits at one, four and seven tenths of `full`; `next` gives the provider for each query. A query that
    // overran is asked again (a loaded machine may stall any process once); one that overruns three times
    // fails.
    template <typename Next> void sweep(double full, Next&& next) const {
        for (int tenth = 1; tenth <= 7; tenth += 3) {
            const int limit = std::max(1, static_cast<int>(full * tenth / 10));
            SCOPED_TRACE("limit " + std::to_string(limit) + " ms of " + std::to_string(full) + " ms");
            scantest::Answer answer;
            for (int attempt = 0; attempt < 3; ++attempt) {
                scantest::LoadedProvider& loaded = next();
                const int before = support::openDescriptorCount();
                answer = ask(*loaded.provider, limit);
                EXPECT_EQ(support::openDescriptorCount(), before);
                if (answer.milliseconds <= limit + kGraceMilliseconds)
                    break;
            }
            EXPECT_LE(answer.milliseconds, limit + kGraceMilliseconds);
            if (answer.code == 0)
                EXPECT_EQ(answer.records.size(), kMatches);
            else
                EXPECT_EQ(answer.code, FS_QUERY_TIMED_OUT);
        }
    }

    static support::TempTree* s_Tree;
    support::TempTree m_Cache;
};

support::TempTree* TimeLimit::s_Tree = nullptr;

// Building: no index yet, so each query walks, lays the index out and (remote) writes its file.
TEST_F(TimeLimit, HoldsWhileAnIndexIsBuilt) {
    for (const char* provider : {"provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        dropSharedIndexes();
        scantest::LoadedProvider loaded = load(provider);
        const scantest::Answer full = ask(*loaded.provider, 0);
        ASSERT_EQ(full.code, 0);
        ASSERT_EQ(full.records.size(), kMatches);
        std::printf("%s: a new index answers in %.0f ms\n", provider, full.milliseconds);
        sweep(full.milliseconds, [&]() -> scantest::LoadedProvider& {
            dropSharedIndexes();
            loaded = load(provider);
            return loaded;
        });
    }
}

// Answering from an index: (remote) reading and checking the file, the search, the re-stat of
// every match and the writing of the records.
TEST_F(TimeLimit, HoldsWhileAnIndexAnswers) {
    for (const char* provider : {"provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        dropSharedIndexes();
        const bool shared = std::string(provider) == "provider_remote_cache";
        scantest::LoadedProvider loaded = load(provider);
        ASSERT_EQ(ask(*loaded.provider, 0).code, 0);
        if (shared)
            loaded = load(provider);
        const scantest::Answer full = ask(*loaded.provider, 0);
        ASSERT_EQ(full.code, 0);
        ASSERT_EQ(full.records.size(), kMatches);
        std::printf("%s: the index answers in %.0f ms\n", provider, full.milliseconds);
        sweep(full.milliseconds, [&]() -> scantest::LoadedProvider& {
            if (shared)
                loaded = load(provider);
            return loaded;
        });
        // Nothing that a query cut short left behind stands in the way of the next process.
        if (shared) {
            EXPECT_EQ(ask(*load(provider).provider, 0).records.size(), kMatches);
        }
    }
}

} // namespace
