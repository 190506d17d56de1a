// A writer of the shared index file killed at any point leaves readers with a whole index (the
// old or the new one) or none, never part of one, and leaves nothing behind for good: what a
// killed writer left, the next one removes. Many processes that find the file old at once walk
// and write it once between them.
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

// Starts the tool with its output into `output` (or nowhere); answers its pid.
pid_t start(const std::vector<std::string>& arguments, const std::string& output = "/dev/null") {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(out, STDOUT_FILENO);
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

// Ten processes started at once after the file's data age: one walks and writes, the others
// wait for it and answer from its file, every one of them rightly.
TEST(IndexFile, TenProcessesAfterTheDataAgeWalkAndWriteOnce) {
    support::TempTree tree;
    for (int dir = 0; dir < 20; ++dir)
        for (int file = 0; file < 50; ++file)
            tree.add("tree/d" + std::to_string(dir) + "/f" + std::to_string(file));
    const std::string cache = tree.path("cache");
    const std::string root = tree.path("tree");
    const std::string tool = INDEX_WRITER_TOOL;
    ASSERT_EQ(support::commandOutput("'" + tool + "' '" + cache + "' '" + root + "' 3600 writes"),
              "1000 1\n");
    // Data ages are whole seconds: the file is older than one once two have passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    tree.add("tree/new");
    std::vector<pid_t> processes;
    for (int i = 0; i < 10; ++i)
        processes.push_back(start({tool, cache, root, "2", "writes"}, tree.path("out" + std::to_string(i))));
    int walks = 0;
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        int status = 0;
        ASSERT_EQ(::waitpid(processes[i], &status, 0), processes[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string output =
            support::commandOutput("cat '" + tree.path("out" + std::to_string(i)) + "'");
        EXPECT_EQ(output.substr(0, output.find(' ')), "1001") << output;
        walks += output == "1001 1\n" ? 1 : 0;
    }
    EXPECT_EQ(walks, 1);
}
