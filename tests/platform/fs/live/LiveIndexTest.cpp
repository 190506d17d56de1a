// The live index's data age (what the scope's walk never enters cannot age it), and its
// recovery from a kernel queue that overflowed.
#include "live/LiveIndex.h"

#include "PrivateMounts.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fsscan {
namespace {

// The names that `pattern` matches below `root`, as the query a live index is built for and in
// the prepared form its searches take.
struct Followed {
    Followed(const std::string& root, const std::wstring& pattern) {
        query.addIncludePath(std::wstring(root.begin(), root.end()).c_str(), true);
        query.setQuery((L"[FILENAME]==\"" + pattern + L"\"").c_str());
        ready = prepared.prepare(query);
    }
    std::shared_ptr<LiveIndex> build(FollowChanges follow) const {
        WalkOutcome outcome = WalkOutcome::Failed;
        std::shared_ptr<LiveIndex> live = LiveIndex::build(query, 2, Deadline(), follow, outcome);
        if (live && !live->awaitPrepared())
            live.reset();
        return live;
    }

    FsQuery query;
    PreparedQuery prepared;
    bool ready = false;
};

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
    const Followed followed(root, L"*");
    ASSERT_TRUE(followed.ready);
    const PreparedQuery& prepared = followed.prepared;
    std::shared_ptr<LiveIndex> live = followed.build(GetParam());
    ASSERT_NE(live, nullptr);
    if (live->backEnd() == nullptr)
        GTEST_SKIP() << "no notifier of this kind here";

    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    // Directories made a moment before the walk are read again once, as any query would.
    std::vector<std::string> unfollowed;
    EXPECT_EQ(live->prove(prepared.scope, Deadline(), unfollowed), LiveIndex::Proof::Current);
    EXPECT_TRUE(youngerThan(live->currentAsOf(prepared.scope), 1));
    live.reset();
    ::umount2(proc.c_str(), MNT_DETACH);
    ::umount2(tree.root().c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LiveIndexAge,
                         ::testing::Values(FollowChanges::Fanotify, FollowChanges::Inotify),
                         [](const ::testing::TestParamInfo<FollowChanges>& param) {
                             return param.param == FollowChanges::Fanotify ? "fanotify" : "inotify";
                         });

// Every path the index answers for `prepared`, sorted.
std::vector<std::string> everything(const LiveIndex& index, const PreparedQuery& prepared) {
    struct Collect : IndexMatchSink {
        bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts&) override {
            paths.push_back(std::string(directory) + std::string(name));
            return true;
        }
        std::vector<std::string> paths;
    } collect;
    EXPECT_TRUE(index.search(prepared.compiled.names, prepared.scope, Deadline(), collect, 1));
    std::sort(collect.paths.begin(), collect.paths.end());
    return collect.paths;
}

// Placing thousands of watches takes longer than the walk: a query meanwhile is proven by the
// directories' stamps, or waits for the watches. Either way a change made just before it is in
// its answer, whichever of the two the query meets.
TEST(LiveIndexWhileWatching, AQueryMeanwhileSeesTheChangesMadeBeforeIt) {
    support::TempTree tree;
    constexpr int kDirectories = 3000;
    for (int d = 0; d < kDirectories; ++d) {
        const std::string directory = tree.path("d" + std::to_string(d));
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
        ::close(::open((directory + "/keep").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    }
    // Stamps are kept only when settled before the walk.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    char* real = ::realpath(tree.root().c_str(), nullptr);
    ASSERT_NE(real, nullptr);
    const std::string root = std::string(real) + "/";
    std::free(real);
    const Followed followed(root, L"*");
    ASSERT_TRUE(followed.ready);
    const PreparedQuery& prepared = followed.prepared;

    for (int round = 0; round < 4; ++round) {
        WalkOutcome outcome = WalkOutcome::Failed;
        std::shared_ptr<LiveIndex> live =
            LiveIndex::build(followed.query, 2, Deadline(), FollowChanges::Inotify, outcome);
        ASSERT_NE(live, nullptr);
        // The first round changes nothing, so that its stamps may prove it.
        const std::string added = root + "d" + std::to_string(1000 + round) + "/added";
        const std::string removed = root + "d" + std::to_string(2000 + round) + "/keep";
        if (round > 0) {
            ::close(::open(added.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
            ASSERT_EQ(::unlink(removed.c_str()), 0);
        }

        std::vector<std::string> unfollowed;
        const LiveIndex::Proof proof = live->prove(prepared.scope, Deadline(), unfollowed);
        if (proof == LiveIndex::Proof::Walk)
            continue; // the watches took longer than the walk's time again: the query walks
        ASSERT_EQ(proof, LiveIndex::Proof::Current);
        const std::vector<std::string> answered = everything(*live, prepared);
        if (round > 0) {
            EXPECT_TRUE(std::binary_search(answered.begin(), answered.end(), added)) << "round " << round;
            EXPECT_FALSE(std::binary_search(answered.begin(), answered.end(), removed)) << "round " << round;
        }
        std::shared_ptr<LiveIndex> fresh = followed.build(FollowChanges::Off);
        ASSERT_NE(fresh, nullptr);
        EXPECT_EQ(answered, everything(*fresh, prepared)) << "round " << round;
    }
}

// The watcher is kept from reading by a search that holds the index's lock from its sink, while
// more changes are made than the kernel's queue holds. A file-system mark queues per file
// system, so only the tmpfs mounted inside the scope is walked again; inotify has one queue
// for everything it watches, so the root is. Either way the answers equal a fresh walk's. The
// batches read before the overflow pass their budget and mark the tmpfs stale too: the index
// is large enough for that tree to fit its budget.
class LiveIndexOverflow : public ::testing::TestWithParam<FollowChanges> {
protected:
    // Each test's tree lies on a tmpfs of its own, in a private mount namespace.
    void SetUp() override {
        if (!livetest::privateNamespaceProblem().empty())
            GTEST_SKIP() << livetest::privateNamespaceProblem();
        m_Mounted = std::make_unique<livetest::MountedTmpfs>(m_Tree.root(), "size=8m");
        ASSERT_TRUE(m_Mounted->mounted());
    }

    // The tmpfs, ending with "/".
    std::string top() const { return m_Mounted->realPath(); }

    // Blocks in its first match until released.
    class HoldingSink : public IndexMatchSink {
    public:
        bool onMatch(std::string_view, std::string_view, const IndexMatchFacts&) override {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Holding = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return m_Released; });
            return true;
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

    // More changes in `directory` than the kernel's queue holds, while a search holds the index's
    // lock from its sink so that the watcher cannot apply them; then until the index no longer
    // claims to be current. False when it still does after 20 s.
    static bool overflow(LiveIndex& live, const PreparedQuery& prepared, const std::string& directory,
                         size_t queue) {
        HoldingSink holding;
        std::thread search(
            [&] { live.search(prepared.compiled.names, prepared.scope, Deadline(), holding, 1); });
        const bool holds = holding.waitUntilHolding();
        const IndexTime beforeTheStorm = IndexTime::now();
        // The first read of the queue may drain one queue's worth before the watcher blocks.
        for (size_t i = 0; holds && i < 2 * queue + 1000; ++i)
            ::close(
                ::open((directory + "f" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        holding.release();
        search.join();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (holds && live.currentAsOf(prepared.scope).monotonic >= beforeTheStorm.monotonic &&
               std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return holds && live.currentAsOf(prepared.scope).monotonic < beforeTheStorm.monotonic;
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

private:
    support::TempTree m_Tree;
    std::unique_ptr<livetest::MountedTmpfs> m_Mounted; // unmounted before the tree goes
};

TEST_P(LiveIndexOverflow, OnlyTheOverflowedQueuesTreesAreWalkedAgain) {
    const size_t queue = queueSize(GetParam());
    if (queue == 0 || queue > 65536)
        GTEST_SKIP() << "a queue of " << queue << " events takes too many changes to overflow";
    const std::string root = top();
    const std::string m = root + "m/";
    ASSERT_EQ(::mkdir((root + "a").c_str(), 0755), 0);
    constexpr size_t kKept = 1000;
    for (size_t i = 0; i < kKept; ++i)
        ::close(::open((root + "a/kept-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ASSERT_EQ(::mkdir(m.c_str(), 0755), 0);
    const livetest::MountedTmpfs inner(m, "size=8m");
    ASSERT_TRUE(inner.mounted());

    const Followed followed(root, L"*");
    ASSERT_TRUE(followed.ready);
    const PreparedQuery& prepared = followed.prepared;
    std::shared_ptr<LiveIndex> live = followed.build(GetParam());
    ASSERT_NE(live, nullptr);
    if (live->backEnd() == nullptr)
        GTEST_SKIP() << "no notifier of this kind here";

    ASSERT_TRUE(overflow(*live, prepared, m, queue)) << "the storm left the index claiming to be current";

    // Queries walk again what is stale until the index agrees with a fresh walk; with inotify
    // that takes the overflow, which is read last.
    std::shared_ptr<LiveIndex> fresh = followed.build(FollowChanges::Off);
    ASSERT_NE(fresh, nullptr);
    const std::vector<std::string> expected = everything(*fresh, prepared);
    EXPECT_EQ(expected.size(), 2 * queue + 1000 + kKept);
    const LiveIndex::Counters before = live->counters();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool agrees = false;
    while (!agrees && std::chrono::steady_clock::now() < giveUp) {
        ASSERT_EQ(live->refresh(prepared.scope, 3600, Deadline()), WalkOutcome::Completed);
        agrees = everything(*live, prepared) == expected &&
                 (GetParam() != FollowChanges::Inotify ||
                  live->counters().rootsWalked + live->counters().rootsRevised >
                      before.rootsWalked + before.rootsRevised);
        if (!agrees)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(agrees);
    const LiveIndex::Counters after = live->counters();
    EXPECT_GE(after.treesWalked + after.treesRevised - before.treesWalked - before.treesRevised, 1u);
    if (GetParam() == FollowChanges::Fanotify) {
        EXPECT_EQ(after.rootsWalked - before.rootsWalked, 0u);
    }
    live.reset(); // before the unmounts
}

// Held as above, the watcher meets a storm many times the size of the index in one read: it is
// coarsened into the trees that hold it as it is read, and those trees in turn into their
// parents, so the live state stays within a tenth of the index, and queries still find all of it.
// The root is given through a link: after the overflow it is walked again through the link, as
// its first walk was (or proven through it by its stamps), and answers as before.
TEST_P(LiveIndexOverflow, ARootGivenThroughALinkIsWalkedAgainThroughIt) {
    const size_t queue = queueSize(GetParam());
    if (queue == 0 || queue > 65536)
        GTEST_SKIP() << "a queue of " << queue << " events takes too many changes to overflow";
    const std::string real = top() + "real/";
    ASSERT_EQ(support::runCommand("mkdir -p '" + real + "sub' && touch '" + real + "top.txt' '" + real +
                                  "sub/low.txt' && ln -s real '" + top() + "link'"),
              0);
    const Followed followed(top() + "link", L"*.txt");
    ASSERT_TRUE(followed.ready);
    const PreparedQuery& prepared = followed.prepared;
    std::shared_ptr<LiveIndex> live = followed.build(GetParam());
    ASSERT_NE(live, nullptr);
    if (live->backEnd() == nullptr)
        GTEST_SKIP() << "no notifier of this kind here";
    ASSERT_EQ(live->refresh(prepared.scope, 3600, Deadline()), WalkOutcome::Completed); // followed now

    ASSERT_TRUE(overflow(*live, prepared, real, queue)) << "the storm left the index claiming to be current";
    ASSERT_EQ(live->refresh(prepared.scope, 3600, Deadline()), WalkOutcome::Completed);
    EXPECT_EQ(everything(*live, prepared),
              (std::vector<std::string>{top() + "link/sub/low.txt", top() + "link/top.txt"}));
    EXPECT_GE(live->counters().rootsWalked + live->counters().rootsRevised, 1u);
    live.reset(); // before the unmount
}

TEST_P(LiveIndexOverflow, AStormLargerThanTheIndexKeepsTheLiveStateWithinATenthOfIt) {
    const std::string root = top();
    auto touch = [](const std::string& path) {
        ::close(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    };
    for (int d = 0; d < 10; ++d) {
        ASSERT_EQ(::mkdir((root + "base" + std::to_string(d)).c_str(), 0755), 0);
        for (int f = 0; f < 200; ++f)
            touch(root + "base" + std::to_string(d) + "/file-" + std::to_string(f));
    }

    const Followed followed(root, L"*");
    ASSERT_TRUE(followed.ready);
    const PreparedQuery& prepared = followed.prepared;
    std::shared_ptr<LiveIndex> live = followed.build(GetParam());
    ASSERT_NE(live, nullptr);
    if (live->backEnd() == nullptr)
        GTEST_SKIP() << "no notifier of this kind here";
    double most = 0;
    auto sample = [&] {
        const size_t index = live->indexBytes();
        most = std::max(most, double(live->liveBytes()) / double(index));
    };

    HoldingSink holding;
    std::thread search(
        [&] { live->search(prepared.compiled.names, prepared.scope, Deadline(), holding, 1); });
    ASSERT_TRUE(holding.waitUntilHolding());
    // Twice the files of the index in new directories, each made stale by a change of mode too,
    // and files added beside the index's own: well inside the kernel's queue.
    for (int d = 0; d < 100; ++d) {
        const std::string directory = root + "storm-directory-" + std::to_string(d) + "/";
        ASSERT_EQ(::mkdir(directory.c_str(), 0755), 0);
        for (int f = 0; f < 40; ++f)
            touch(directory + "storm-file-" + std::to_string(f));
        ASSERT_EQ(::chmod(directory.c_str(), 0700), 0);
        touch(root + "base" + std::to_string(d % 10) + "/storm-" + std::to_string(d));
    }
    holding.release();
    search.join();

    std::shared_ptr<LiveIndex> fresh = followed.build(FollowChanges::Off);
    ASSERT_NE(fresh, nullptr);
    const std::vector<std::string> expected = everything(*fresh, prepared);
    ASSERT_EQ(expected.size(), 10u * 200 + 100 * 40 + 100);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool agrees = false;
    while (!agrees && std::chrono::steady_clock::now() < giveUp) {
        sample();
        ASSERT_EQ(live->refresh(prepared.scope, 3600, Deadline()), WalkOutcome::Completed);
        sample();
        agrees = everything(*live, prepared) == expected;
    }
    EXPECT_TRUE(agrees);
    EXPECT_LE(most, 0.10);
    live.reset();
}

// A tree moved into the scope is walked, and out of it hidden, while queries on another thread
// go on: each sees all of its files or none of them.
TEST_P(LiveIndexOverflow, QueriesSeeAMovedTreeWholeOrNotAtAll) {
    const std::string root = top() + "scope/", outside = top() + "outside";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    constexpr size_t kFiles = 300;
    for (size_t i = 0; i < kFiles; ++i)
        ::close(
            ::open((outside + "/moved-" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));

    const Followed followed(root, L"moved-*");
    ASSERT_TRUE(followed.ready);
    const PreparedQuery& prepared = followed.prepared;
    std::shared_ptr<LiveIndex> live = followed.build(GetParam());
    ASSERT_NE(live, nullptr);
    if (live->backEnd() == nullptr)
        GTEST_SKIP() << "no notifier of this kind here";

    std::atomic<bool> moving{true};
    std::vector<size_t> torn; // answers that held some of the files only
    std::thread queries([&] {
        while (moving.load()) {
            live->refresh(prepared.scope, 3600, Deadline());
            const size_t seen = everything(*live, prepared).size();
            if (seen != 0 && seen != kFiles)
                torn.push_back(seen);
        }
    });
    for (int round = 0; round < 20; ++round) {
        ASSERT_EQ(::rename(outside.c_str(), (root + "in").c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(::rename((root + "in").c_str(), outside.c_str()), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    moving = false;
    queries.join();
    EXPECT_EQ(torn, std::vector<size_t>{});
    live.reset();
}

INSTANTIATE_TEST_SUITE_P(BackEnds, LiveIndexOverflow,
                         ::testing::Values(FollowChanges::Fanotify, FollowChanges::Inotify),
                         [](const ::testing::TestParamInfo<FollowChanges>& param) {
                             return param.param == FollowChanges::Fanotify ? "fanotify" : "inotify";
                         });

} // namespace
} // namespace fsscan
