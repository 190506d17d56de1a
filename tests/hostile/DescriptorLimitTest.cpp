// A "comb" (a deep chain of directories with a sibling directory at every level) keeps a
// descriptor-hungry walker busy with thousands of waiting directories. Under a low descriptor
// limit every provider must still find every file, or fail the query; never answer a part.
#include "ScanTestSupport.h"

#include "base/UniqueFd.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

constexpr int kLevels = 3000;

// root/d/d/.../d (kLevels deep, far beyond PATH_MAX) with root/d.../s/f<level> beside every
// level and f<kLevels> at the bottom: kLevels + 1 files.
void makeComb(const std::string& root) {
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    base::UniqueFd level(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(level);
    for (int i = 0; i < kLevels; ++i) {
        ASSERT_EQ(::mkdirat(level.get(), "s", 0755), 0);
        const base::UniqueFd sibling(::openat(level.get(), "s", O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(sibling);
        ASSERT_TRUE(base::UniqueFd(
            ::openat(sibling.get(), ("f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644)));
        ASSERT_EQ(::mkdirat(level.get(), "d", 0755), 0);
        level = base::UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(level);
    }
    ASSERT_TRUE(base::UniqueFd(
        ::openat(level.get(), ("f" + std::to_string(kLevels)).c_str(), O_CREAT | O_WRONLY, 0644)));
}

struct Outcome {
    int code = -1;
    std::vector<scantest::Record> records;
};

// fs_query_tool in a shell whose descriptor limit (soft and hard) is `limit`.
Outcome scanUnderLimit(int limit, const char* provider, int threads, const std::string& root,
                       const std::string& cache) {
    const std::string command = "ulimit -n " + std::to_string(limit) + " && " + FS_QUERY_TOOL + " " +
                                provider + " '[FILENAME]==\"f*\"' --include " + scantest::shellQuote(root) +
                                " --threads " + std::to_string(threads) + " --cache-directory " +
                                scantest::shellQuote(cache) + "; echo \"exit $?\" >&2";
    Outcome run;
    const std::string output = support::commandOutput("sh -c " + scantest::shellQuote(command) + " 2>&1");
    const size_t mark = output.rfind("exit ");
    if (mark == std::string::npos)
        return run;
    run.code = std::stoi(output.substr(mark + 5));
    run.records = scantest::parseRecords(output.substr(0, mark));
    return run;
}

TEST(DescriptorLimit, CombIsFoundWholeByEveryProviderUnderALowLimit) {
    support::TempTree tree({"cache/"});
    makeComb(tree.path("comb"));
    if (HasFatalFailure())
        return;
    // Where each file lies: the path of level i is comb/ and i times d/.
    std::vector<std::string> levelPaths{tree.path("comb/")};
    for (int i = 1; i <= kLevels; ++i)
        levelPaths.push_back(levelPaths.back() + "d/");
    for (const int limit : {64, 256})
        for (const char* provider : {"provider_standard", "provider_cache", "provider_remote_cache"})
            for (const int threads : {1, 16}) {
                SCOPED_TRACE(std::string(provider) + ", ulimit -n " + std::to_string(limit) + ", " +
                             std::to_string(threads) + " threads");
                const Outcome run =
                    scanUnderLimit(limit, provider, threads, tree.path("comb"), tree.path("cache"));
                ASSERT_EQ(run.code, 0);
                ASSERT_EQ(run.records.size(), static_cast<size_t>(kLevels + 1));
                for (const scantest::Record& record : run.records) {
                    const int level = std::stoi(record.name.substr(1));
                    ASSERT_EQ(record.directory,
                              level == kLevels ? levelPaths[level] : levelPaths[level] + "s/");
                }
            }
}

// With no descriptor to spare at all, the walk cannot open the comb's subdirectories: the query
// fails instead of answering the files it happened to reach.
TEST(DescriptorLimit, NoDescriptorToSpareFailsTheQuery) {
    support::TempTree tree({"cache/", "comb/a/f1", "comb/b/f2"});
    for (const char* provider : {"provider_standard", "provider_cache"}) {
        SCOPED_TRACE(provider);
        const Outcome run = scanUnderLimit(4, provider, 1, tree.path("comb"), tree.path("cache"));
        EXPECT_EQ(run.code, FS_QUERY_FAILED);
        EXPECT_TRUE(run.records.empty());
    }
}

} // namespace
