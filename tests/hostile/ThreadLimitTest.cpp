// A process that may start no thread at all: every part of a query that would spread over
// threads (the walk, the joining of paths, the reading of link targets) must be done on the
// calling thread and answer exactly what it answers with threads.
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string quoted(const std::string& word) { return "'" + word + "'"; }

bool canRunAsNobody() {
    return support::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0;
}

// fss run as uid 65534, with its process limit at `processes` when given: a limit of one, the
// process itself, lets it start no thread.
std::string runFss(const std::string& arguments, const std::string& processes = "") {
    const std::string limit = processes.empty() ? "" : "prlimit --nproc=" + processes + " ";
    return support::commandOutput("setpriv --reuid=65534 --regid=65534 --clear-groups " + limit +
                                  quoted(FSS_HOST) + " --plugin " + quoted(support::pluginPath()) + " " +
                                  arguments + "; echo status $?");
}

TEST(ThreadLimit, LinkListsAnswerTheSameWithoutAnyThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer runtimes need threads of their own";
#endif
    if (!canRunAsNobody())
        GTEST_SKIP() << "cannot run as uid 65534 (setpriv)";
    // Links in one directory come in the same order from every walk; enough of them that their
    // targets are read on threads where threads can start.
    std::vector<std::string> entries = {
        "scanner.ini=[fscanner]\nprovider = provider_standard\nthreads = 4\n"};
    for (int i = 0; i < 600; ++i)
        entries.push_back("links/l" + std::to_string(i) + " -> ../t" + std::to_string(i % 37));
    support::TempTree tree(entries);
    support::runCommand("chmod -R a+rX " + quoted(tree.root()));

    for (const char* expression : {"ShortcutList", "ShortcutTargetList"}) {
        SCOPED_TRACE(expression);
        const std::string arguments = "--scanner-config " + quoted(tree.path("scanner.ini")) + " " +
                                      expression + " rootPath=" + quoted(tree.root());
        const std::string withThreads = runFss(arguments);
        EXPECT_EQ(support::sortedLines(withThreads).size(), 601u);
        EXPECT_NE(withThreads.find("status 0\n"), std::string::npos);
        EXPECT_EQ(runFss(arguments, "1"), withThreads);
    }
}

} // namespace
