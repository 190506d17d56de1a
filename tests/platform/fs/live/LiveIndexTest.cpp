// The live index's data age: what the scope's walk never enters cannot age it.
#include "live/LiveIndex.h"

#include "PrivateMounts.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>

namespace fsscan {
namespace {

class LiveIndexAge : public ::testing::TestWithParam<FollowChanges> {};

TEST_P(LiveIndexAge, APseudoFileSystemInsideTheScopeDoesNotAgeIt) {
    if (!livetest::privateNamespaceProblem().empty())
        GTEST_SKIP() << livetest::privateNamespaceProblem();
    support::TempTree tree;
    ASSERT_EQ(::mount("tmpfs", tree.root().c_str(), "tmpfs", 0, "size=1m"), 0);
    const std::string proc = tree.path("proc");
    ASSERT_EQ(::mkdir(proc.c_str(), 0755), 0);
    ASSERT_EQ(::mount("proc", proc.c_str(), "proc", 0, nullptr), 0);

    char* real = ::realpath(tree.root().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root(real);
    std::free(real);
    FsQuery query;
    query.addIncludePath(std::wstring(root.begin(), root.end()).c_str(), true);
    query.setQuery(L"[FILENAME]==\"*\"");
    PreparedQuery prepared;
    ASSERT_TRUE(prepared.prepare(query));
    WalkOutcome outcome = WalkOutcome::Failed;
    std::shared_ptr<LiveIndex> live = LiveIndex::build(query, 2, Deadline(), GetParam(), outcome);
    ASSERT_NE(live, nullptr);
    if (live->backEnd() == nullptr)
        GTEST_SKIP() << "no notifier of this kind here";

    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_LT(Deadline::Clock::now() - live->currentAsOf(prepared.scope).monotonic, std::chrono::seconds(1));
    live.reset();
    ::umount2(proc.c_str(), MNT_DETACH);
    ::umount2(tree.root().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LiveIndexAge,
                         ::testing::Values(FollowChanges::Fanotify, FollowChanges::Inotify),
                         [](const ::testing::TestParamInfo<FollowChanges>& param) {
                             return param.param == FollowChanges::Fanotify ? "fanotify" : "inotify";
                         });

} // namespace
} // namespace fsscan
