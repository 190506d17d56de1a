// A pending file is seen under its name only whole, and one whose writer died leaves nothing
// that the next writer does not remove.
#include "base/PendingFile.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<std::string> listing(const support::TempTree& tree) {
    return support::sortedLines(support::commandOutput("ls -A '" + tree.root() + "'"));
}

TEST(PendingFile, IsNamedOnlyWhenCommittedAndLeavesNothingOtherwise) {
    support::TempTree tree({"name=old"});
    const base::UniqueFd directory(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
    {
        base::PendingFile file;
        ASSERT_TRUE(file.create(directory.get(), "partial-", 0600));
        ASSERT_EQ(::write(file.fd(), "new", 3), 3);
        EXPECT_EQ(support::commandOutput("cat '" + tree.path("name") + "'"), "old");
        ASSERT_TRUE(file.commit("name"));
    }
    EXPECT_EQ(support::commandOutput("cat '" + tree.path("name") + "'"), "new");
    struct stat status {};
    ASSERT_EQ(::stat(tree.path("name").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    {
        base::PendingFile dropped;
        ASSERT_TRUE(dropped.create(directory.get(), "partial-", 0600));
        ASSERT_EQ(::write(dropped.fd(), "x", 1), 1);
    }
    EXPECT_EQ(listing(tree), std::vector<std::string>{"name"});
}

TEST(PendingFile, TheNextWriterRemovesWhatAKilledOneLeft) {
    support::TempTree tree;
    const base::UniqueFd directory(::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY));
    // Left by writers that are gone: one that made a pending file and died, one planted by hand.
    const pid_t child = ::fork();
    if (child == 0) {
        static base::PendingFile file;
        ::_exit(file.create(directory.get(), "partial-", 0600) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    tree.add("partial-abandoned");
    // Held by a live writer: stays.
    tree.add("partial-live");
    const base::UniqueFd live(::open(tree.path("partial-live").c_str(), O_RDONLY));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);
    tree.add("other");

    base::removeAbandonedFiles(directory.get(), "partial-");
    EXPECT_EQ(listing(tree), (std::vector<std::string>{"other", "partial-live"}));
}

} // namespace
