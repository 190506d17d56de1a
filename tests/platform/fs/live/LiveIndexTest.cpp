// The live index's data age (what the scope's walk never enters cannot age it), and its
// recovery from a kernel queue that overflowed.
#include "live/LiveIndex.h"

#include "PrivateMounts.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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

// The watcher is kept from reading by a search that holds the index's lock from its sink, while
// more changes are made than the kernel's queue holds. A file-system mark queues per file
// system, so only the tmpfs mounted inside the scope is walked again; inotify has one queue
// for everything it watches, so the root is. Either way the answers equal a fresh walk's.
class LiveIndexOverflow : public ::testing::TestWithParam<FollowChanges> {
protected:
    // Blocks in its first match until released.
    class HoldingSink : public IndexMatchSink {
    public:
        void onMatch(std::string_view, std::string_view) override {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Holding = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return m_Released; });
        }
        bool waitUntilHolding() {
            std::unique_lock<std::mutex> lock(m_Mutex);
            return m_Changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_Holding; });
        }
        void release() {
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Released = true;
            m_Changed.notify_all();
        }

    private:
        std::mutex m_Mutex;
        std::condition_variable m_Changed;
        bool m_Holding = false;
        bool m_Released = false;
    };

    static std::vector<std::string> everything(const LiveIndex& index, const PreparedQuery& prepared) {
        struct Collect : IndexMatchSink {
            void onMatch(std::string_view directory, std::string_view name) override {
                paths.push_back(std::string(directory) + std::string(name));
            }
            std::vector<std::string> paths;
        } collect;
        EXPECT_TRUE(index.search(prepared.compiled.names, prepared.scope, Deadline(), collect, 1));
        std::sort(collect.paths.begin(), collect.paths.end());
        return collect.paths;
    }

    // What the kernel queues for one reader before it drops events and reports an overflow.
    static size_t queueSize(FollowChanges follow) {
        if (follow == FollowChanges::Fanotify)
            return 16384;
        std::ifstream setting("/proc/sys/fs/inotify/max_queued_events");
        size_t size = 0;
        setting >> size;
        return size;
    }
};

TEST_P(LiveIndexOverflow, OnlyTheOverflowedQueuesTreesAreWalkedAgain) {
    if (!livetest::privateNamespaceProblem().empty())
        GTEST_SKIP() << livetest::privateNamespaceProblem();
    const size_t queue = queueSize(GetParam());
    if (queue == 0 || queue > 65536)
        GTEST_SKIP() << "a queue of " << queue << " events takes too many changes to overflow";
    support::TempTree tree;
    ASSERT_EQ(::mount("tmpfs", tree.root().c_str(), "tmpfs", 0, "size=8m"), 0);
    struct Unmount {
        std::vector<std::string> points;
        ~Unmount() {
            for (auto point = points.rbegin(); point != points.rend(); ++point)
                ::umount2(point->c_str(), MNT_DETACH);
        }
    } unmount{{tree.root()}};
    char* real = ::realpath(tree.root().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root = std::string(real) + "/";
    std::free(real);
    const std::string m = root + "m/";
    ASSERT_EQ(::mkdir((root + "a").c_str(), 0755), 0);
    ::close(::open((root + "a/kept").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::mkdir(m.c_str(), 0755), 0);
    ASSERT_EQ(::mount("tmpfs", m.c_str(), "tmpfs", 0, "size=8m"), 0);
    unmount.points.push_back(m);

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

    HoldingSink holding;
    std::thread search(
        [&] { live->search(prepared.compiled.names, prepared.scope, Deadline(), holding, 1); });
    ASSERT_TRUE(holding.waitUntilHolding());
    const IndexTime beforeTheStorm = IndexTime::now();
    // The first read of the queue may drain one queue's worth before the watcher blocks.
    for (size_t i = 0; i < 2 * queue + 1000; ++i)
        ::close(::open((m + "f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    holding.release();
    search.join();

    // The overflow is the last event queued: once the index is no longer current, all of the
    // queue has been applied.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (live->currentAsOf(prepared.scope).monotonic >= beforeTheStorm.monotonic &&
           std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_LT(live->currentAsOf(prepared.scope).monotonic, beforeTheStorm.monotonic)
        << "the overflow left the index claiming to be current";

    const LiveIndex::Counters before = live->counters();
    ASSERT_EQ(live->refresh(prepared.scope, 3600, Deadline()), WalkOutcome::Completed);
    const LiveIndex::Counters after = live->counters();
    EXPECT_EQ(after.treesWalked - before.treesWalked, 1u);
    EXPECT_EQ(after.rootsWalked - before.rootsWalked, GetParam() == FollowChanges::Inotify ? 1u : 0u);
    EXPECT_GE(live->currentAsOf(prepared.scope).monotonic, beforeTheStorm.monotonic);

    std::shared_ptr<LiveIndex> fresh = LiveIndex::build(query, 2, Deadline(), FollowChanges::Off, outcome);
    ASSERT_NE(fresh, nullptr);
    const std::vector<std::string> answers = everything(*live, prepared);
    EXPECT_EQ(answers.size(), 2 * queue + 1000 + 1); // the files made and a/kept
    EXPECT_TRUE(answers == everything(*fresh, prepared));
    live.reset(); // before the unmounts
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LiveIndexOverflow,
                         ::testing::Values(FollowChanges::Fanotify, FollowChanges::Inotify),
                         [](const ::testing::TestParamInfo<FollowChanges>& param) {
                             return param.param == FollowChanges::Fanotify ? "fanotify" : "inotify";
                         });

} // namespace
} // namespace fsscan
