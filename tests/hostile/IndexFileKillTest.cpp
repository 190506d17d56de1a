// A writer of the shared index file killed at any point leaves readers with a whole index (the
// old or the new one) or none, never part of one, and leaves nothing behind for good: what a
// killed writer left, the next one removes.
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts the tool; answers its pid.
pid_t start(const std::vector<std::string>& arguments) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

} // namespace

TEST(IndexFile, WriterKilledAtAnyPointLeavesAWholeIndexOrNone) {
    support::TempTree tree;
    for (int dir = 0; dir < 100; ++dir)
        for (int file = 0; file < 100; ++file)
            tree.add("tree/d" + std::to_string(dir) + "/f" + std::to_string(file));
    const std::string cache = tree.path("cache");
    const std::string root = tree.path("tree");
    const std::string expected = "10000\n";
    const std::string tool = INDEX_WRITER_TOOL;
    const std::string reader = "'" + tool + "' '" + cache + "' '" + root + "' 3600";

    // How long one rewrite takes, so that the kills fall anywhere within it.
    const auto begin = std::chrono::steady_clock::now();
    ASSERT_EQ(support::commandOutput("'" + tool + "' '" + cache + "' '" + root + "' 0"), expected);
    const auto rewrite = std::chrono::steady_clock::now() - begin;
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(rewrite).count() + 1;

    std::mt19937 random(20261222);
    int killedBeforeEnd = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const pid_t writer = start({tool, cache, root, "0"});
        std::this_thread::sleep_for(std::chrono::microseconds(random() % span));
        ::kill(writer, SIGKILL);
        int status = 0;
        ::waitpid(writer, &status, 0);
        killedBeforeEnd += WIFSIGNALED(status) ? 1 : 0;
        ASSERT_EQ(support::commandOutput(reader), expected);
    }
    EXPECT_GT(killedBeforeEnd, 0);
    ASSERT_EQ(support::commandOutput("'" + tool + "' '" + cache + "' '" + root + "' 0"), expected);
    // Besides the index, only the writers' lock stays.
    const std::vector<std::string> left =
        support::sortedLines(support::commandOutput("ls -A '" + cache + "' | grep -v '^lock-'"));
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].rfind("index-", 0), 0u) << left[0];
}
