// A "comb" (a deep chain of directories with a sibling directory at every level) keeps a
// descriptor-hungry walker busy with thousands of waiting directories. Under a low descriptor
// limit every provider must still find every file, or fail the query; never answer a part.
#include "ScanTestSupport.h"

#include "base/UniqueFd.h"
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// root/d/d/.../d (`levels` deep) with root/d.../s/f<level> beside every level and f<levels> at
// the bottom: levels + 1 files.
void makeComb(const std::string& root, int levels) {
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    base::UniqueFd level(::open(root.c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(level);
    const auto touch = [](int directory, int number) {
        return base::UniqueFd(
            ::openat(directory, ("f" + std::to_string(number)).c_str(), O_CREAT | O_WRONLY, 0644));
    };
    for (int i = 0; i < levels; ++i) {
        ASSERT_EQ(::mkdirat(level.get(), "s", 0755), 0);
        const base::UniqueFd sibling(::openat(level.get(), "s", O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(sibling);
        ASSERT_TRUE(touch(sibling.get(), i));
        ASSERT_EQ(::mkdirat(level.get(), "d", 0755), 0);
        level = base::UniqueFd(::openat(level.get(), "d", O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(level);
    }
    ASSERT_TRUE(touch(level.get(), levels));
}

// Each file of the comb once, where makeComb put it.
void expectWholeComb(const std::vector<scantest::Record>& records, const std::string& root, int levels) {
    ASSERT_EQ(records.size(), static_cast<size_t>(levels + 1));
    std::vector<const scantest::Record*> byLevel(levels + 1);
    for (const scantest::Record& record : records) {
        const int level = std::stoi(record.name.substr(1));
        ASSERT_TRUE(level >= 0 && level <= levels && byLevel[level] == nullptr) << record;
        byLevel[level] = &record;
    }
    std::string directory = root + "/";
    for (int level = 0; level <= levels; ++level, directory += "d/")
        ASSERT_EQ(byLevel[level]->directory, level == levels ? directory : directory + "s/");
}

struct Outcome {
    int code = -1;
    std::string output; // standard output and error
};

// Runs a program in a child process that holds only standard input, output and error, with its
// descriptor limit (soft and hard) set to `limit`.
Outcome runUnderLimit(int limit, const std::vector<std::string>& arguments) {
    Outcome outcome;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return outcome;
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipeEnds[1], 1);
        ::dup2(pipeEnds[1], 2);
        for (int fd = 3; fd < 4096; ++fd)
            ::close(fd);
        const struct rlimit limits = {static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        if (::setrlimit(RLIMIT_NOFILE, &limits) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);
    char buffer[65536];
    ssize_t got = 0;
    while ((got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0)
        outcome.output.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status))
        outcome.code = WEXITSTATUS(status);
    return outcome;
}

// 2,000 levels: eight times deeper than the larger limit's budget, and still quick enough for
// every provider, limit and thread count under the sanitizers.
TEST(DescriptorLimit, CombIsFoundWholeByEveryProviderUnderALowLimit) {
    constexpr int kLevels = 2000;
    support::TempTree tree({"cache/"});
    const std::string root = tree.path("comb");
    makeComb(root, kLevels);
    if (HasFatalFailure())
        return;
    for (const char* provider : {"provider_standard", "provider_cache", "provider_remote_cache"})
        for (const int limit : {64, 256})
            for (const int threads : {1, 16}) {
                SCOPED_TRACE(std::string(provider) + ", ulimit -n " + std::to_string(limit) + ", " +
                             std::to_string(threads) + " threads");
                const Outcome run = runUnderLimit(
                    limit, {FS_QUERY_TOOL, provider, "[FILENAME]==\"f*\"", "--include", root, "--threads",
                            std::to_string(threads), "--cache-directory", tree.path("cache")});
                EXPECT_EQ(run.code, 0) << run.output.substr(0, 20000);
                if (run.code != 0)
                    continue;
                expectWholeComb(scantest::parseRecords(run.output), root, kLevels);
            }
}

// With no descriptor to spare at all, the walk cannot open the subdirectory: the query fails,
// with the directory in the trace, instead of answering the files it happened to reach; and the
// plug-in answers its failure code.
TEST(DescriptorLimit, NoDescriptorToSpareFailsTheQuery) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need descriptors of their own";
#endif
    // Not following changes: the notifier of a followed index would take the last descriptors
    // before the walk begins.
    support::TempTree tree({"tree/f1", "tree/sub/f1", "scanner.ini=[fscanner]\nfollowChanges = off\n"});
    for (const char* provider : {"provider_standard", "provider_cache"}) {
        SCOPED_TRACE(provider);
        const Outcome run =
            runUnderLimit(4, {FSS_HOST, "--plugin", support::pluginPath(), "--scanner-config",
                              tree.path("scanner.ini"), "--set", std::string("provider=") + provider,
                              "FindFilePath", "name=f1", "rootPath=" + tree.path("tree")});
        EXPECT_EQ(run.code, 1);
        EXPECT_NE(
            run.output.find("Cannot open directory " + tree.path("tree/sub/") + ": Too many open files\n"),
            std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("-12012 FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY"), std::string::npos)
            << run.output;
    }
}

} // namespace
