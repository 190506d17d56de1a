// Both notifiers against real trees. The tree is a tmpfs of its own in a private mount
// namespace where the process may make one, so a file-system mark sees only the test's changes.
#include "live/ChangeWatcher.h"

#include "PrivateMounts.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsscan {
namespace {

using List = std::vector<std::string>;
// The longest a wait may take, not a pause: waits return as soon as their condition holds, so only
// a failing test spends the full time.
constexpr auto kPatience = std::chrono::seconds(10);

// Order, repeats and additional paths in `seen` do not matter, so a notifier may report more than
// a test asks for. An empty `expected` is met at once.
bool holdsAll(const List& seen, const List& expected) {
    return std::all_of(expected.begin(), expected.end(), [&](const std::string& path) {
        return std::find(seen.begin(), seen.end(), path) != seen.end();
    });
}

// Collects what the watcher hands on, for the test's thread to wait for. One mutex guards all the
// state, and one condition variable serves both the waiting test and a held batch, which is why
// every wake-up is a notify_all. Unwatched trees are not recorded.
class RecordingSink : public ChangeSink {
public:
    void applyChanges(ChangeBatch& batch) override {
        std::unique_lock<std::mutex> lock(m_Mutex);
        // Counted and announced before the batch can fail or block, since waitUntilABatchIsHeld
        // must learn of a batch that has not been recorded yet.
        ++m_Batches;
        m_Changed.notify_all();
        if (m_FailNext) {
            // Cleared before throwing, so that one batch fails and the next call, which brings the
            // stale roots, is recorded.
            m_FailNext = false;
            throw std::bad_alloc();
        }
        // The wait gives up the mutex, so the test can still read the counters and call release()
        // while the batch is stuck here.
        m_Changed.wait(lock, [&] { return !m_Held; });
        m_Entries.insert(m_Entries.end(), batch.entries.begin(), batch.entries.end());
        m_Stale.insert(m_Stale.end(), batch.staleTrees.begin(), batch.staleTrees.end());
        m_Changed.notify_all();
    }

    bool waitForEntries(const List& expected) { return waitFor(m_Entries, expected); }
    bool waitForStale(const List& expected) { return waitFor(m_Stale, expected); }
    // Returns a copy made under the lock, because a batch may extend the list while the caller
    // goes through it.
    List entries() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Entries;
    }
    List stale() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Stale;
    }
    // Lets a test wait for the same path a second time. The batch count is kept, so numbers taken
    // from batches() stay comparable.
    void forget() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Entries.clear();
        m_Stale.clear();
    }
    // The next batch throws, as a sink out of memory does.
    void failNext() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_FailNext = true;
    }
    // While held, the next batch waits inside applyChanges; answers once one does.
    void hold() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Held = true;
    }
    // `before` is the value of batches() read ahead of the change that triggers the batch: with 3
    // read then, the fourth call of applyChanges ends the wait. False when none came in time.
    bool waitUntilABatchIsHeld(unsigned before) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kPatience, [&] { return m_Batches > before; });
    }
    unsigned batches() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Batches;
    }
    void release() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Held = false;
        m_Changed.notify_all();
    }

private:
    // `seen` refers to m_Entries or m_Stale itself, not to a copy, so each wake-up checks the list
    // as it is then. It is read only with the lock held.
    bool waitFor(const List& seen, const List& expected) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kPatience, [&] { return holdsAll(seen, expected); });
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    List m_Entries;
    List m_Stale;
    unsigned m_Batches = 0;
    bool m_Held = false;
    bool m_FailNext = false;
};

class ChangeWatcherTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        m_Tree = std::make_unique<support::TempTree>();
        if (livetest::privateNamespaceProblem().empty()) {
            // Mounted before w and outside are made, so that both lie on the tmpfs. If the mount
            // fails, inotify still runs on the plain directory and fanotify skips.
            m_Mounted = ::mount("tmpfs", m_Tree->root().c_str(), "tmpfs", 0, "size=16m") == 0;
        }
        if (GetParam() == "fanotify" && !m_Mounted)
            GTEST_SKIP() << "fanotify is tested on a tmpfs of its own: "
                         << livetest::privateNamespaceProblem();
        // Reported paths are compared as text, so symbolic links in the temporary path are
        // resolved first. realpath allocates its result, which is freed once copied.
        char* real = ::realpath(m_Tree->root().c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        m_Root = std::string(real) + "/";
        std::free(real);
        // w is the watched tree and outside its neighbour on the same file system, since rename
        // cannot move between file systems.
        ASSERT_EQ(::mkdir((m_Root + "w").c_str(), 0755), 0);
        ASSERT_EQ(::mkdir((m_Root + "outside").c_str(), 0755), 0);
    }

    void TearDown() override {
        // The order matters: the watcher goes while its tree and sink still exist, then the mount
        // inside the tree, then the tree's own, and last the directory beneath. Most tests mount
        // nothing on w/m, so the result of that unmount is ignored.
        m_Watcher.reset();
        if (m_Mounted) {
            ::umount2((m_Root + "w/m").c_str(), MNT_DETACH);
            ::umount2(m_Tree->root().c_str(), MNT_DETACH);
        }
        m_Tree.reset();
    }

    // Watches <root>/w/; false (and the test skips) when this back end cannot run here.
    bool startWatching(size_t batchLimit = ChangeWatcher::kDefaultBatchLimit) {
        std::unique_ptr<ChangeNotifier> notifier =
            GetParam() == "fanotify" ? makeFanotifyNotifier() : makeInotifyNotifier(SIZE_MAX);
        if (!notifier)
            return false;
        m_Watcher = ChangeWatcher::start(std::move(notifier), m_Sink, batchLimit);
        if (!m_Watcher)
            return false;
        // Makes sure the test runs on the back end it is named after.
        EXPECT_STREQ(m_Watcher->backEnd(), GetParam().c_str());
        EXPECT_EQ(m_Watcher->watch(w()), List{});
        return true;
    }

    // Without an argument this is the watched root with its final slash. Entries are written
    // without one and trees with one: w("d") is the directory as an entry, w("d/") everything
    // below it.
    std::string w(const std::string& relative = "") const { return m_Root + "w/" + relative; }
    std::string outside(const std::string& relative) const { return m_Root + "outside/" + relative; }
    // The assertions in these helpers leave the helper, not the test that called it; the test goes
    // on with the failure recorded.
    static void touch(const std::string& path) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0) << path;
        ::close(fd);
    }
    static void makeDirectory(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }
    static void move(const std::string& from, const std::string& to) {
        ASSERT_EQ(::rename(from.c_str(), to.c_str()), 0) << from << " -> " << to;
    }

    std::unique_ptr<support::TempTree> m_Tree;
    bool m_Mounted = false;
    std::string m_Root;
    // Declared before m_Watcher, which holds on to it, and so destroyed after it.
    RecordingSink m_Sink;
    std::unique_ptr<ChangeWatcher> m_Watcher;
};

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper the test body
// would carry on without a watcher.
#define START_WATCHING(...)                                                                                  \
    if (!startWatching(__VA_ARGS__))                                                                         \
    GTEST_SKIP() << GetParam() << " is not available to this process"

TEST_P(ChangeWatcherTest, ReportsCreatedDeletedAndRenamedEntries) {
    START_WATCHING();
    touch(w("a"));
    makeDirectory(w("d"));
    // Waits until d is known before anything is made in it, so the changes below test a directory
    // that is already followed.
    ASSERT_TRUE(m_Sink.waitForEntries({w("a"), w("d")})) << ::testing::PrintToString(m_Sink.entries());
    touch(w("d/f"));
    move(w("a"), w("d/b"));
    ASSERT_EQ(::unlink(w("d/f").c_str()), 0);
    ASSERT_EQ(::symlink("b", w("d/link").c_str()), 0);
    ASSERT_EQ(::link(w("d/b").c_str(), w("hard").c_str()), 0);
    // w("a") is left out: its creation has already put it in the list, so waiting for it would
    // prove nothing about the rename.
    EXPECT_TRUE(m_Sink.waitForEntries({w("d/f"), w("d/b"), w("d/link"), w("hard")}))
        << ::testing::PrintToString(m_Sink.entries());
}

// A batch the sink cannot take ends the following, not the process: the roots are stale from
// then on, and a barrier says that changes are no longer handed on.
TEST_P(ChangeWatcherTest, ASinkThatThrowsStopsTheFollowingWithItsRootsStale) {
    START_WATCHING();
    m_Sink.failNext();
    touch(w("a"));
    ASSERT_TRUE(m_Sink.waitForStale({w()})) << ::testing::PrintToString(m_Sink.stale());
    EXPECT_FALSE(m_Watcher->following());
    EXPECT_FALSE(m_Watcher->barrier(Deadline()));
    // The sink threw before recording, so the entry for a is in no list; the stale root stands in
    // for it.
    EXPECT_EQ(m_Sink.entries(), List{});
}

TEST_P(ChangeWatcherTest, FollowsADirectoryToItsNewNameAndAcrossMovesInAndOut) {
    START_WATCHING();
    makeDirectory(w("d"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("d")}));
    makeDirectory(w("d/sub"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("d/sub")}));
    move(w("d"), w("e"));
    // d is in the list since its creation, so this really waits for e. The file made next lies two
    // levels down, which shows that directories below the renamed one got their new path too.
    ASSERT_TRUE(m_Sink.waitForEntries({w("d"), w("e")}));
    touch(w("e/sub/new"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("e/sub/new")})) << ::testing::PrintToString(m_Sink.entries());

    // Out of the tree: no longer reported. Into it: followed from then on.
    move(w("e"), outside("e"));
    makeDirectory(outside("in"));
    touch(outside("in/before"));
    move(outside("in"), w("in"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("e"), w("in")}));
    // Made before in/after, so that a wrongly followed e/sub has its chance to be reported by the
    // time the wait below ends.
    touch(outside("e/sub/gone"));
    touch(w("in/after"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("in/after")}));
    // Each entry must begin with the path of the watched root, which rules out the old place of in
    // and the new place of e.
    for (const std::string& entry : m_Sink.entries())
        EXPECT_EQ(entry.compare(0, w().size(), w()), 0) << entry;
}

TEST_P(ChangeWatcherTest, PermissionsOfADirectoryMakeItStale) {
    START_WATCHING();
    makeDirectory(w("d"));
    touch(w("d/f"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("d")}));
    // The mode of a directory decides whether its contents can be read at all, so the whole tree
    // d/ is expected as stale and not just the entry d.
    ASSERT_EQ(::chmod(w("d").c_str(), 0), 0);
    EXPECT_TRUE(m_Sink.waitForStale({w("d/")})) << ::testing::PrintToString(m_Sink.stale());
}

TEST_P(ChangeWatcherTest, AMountOrUnmountInsideTheTreeMakesTheMountPointStale) {
    if (!m_Mounted)
        GTEST_SKIP() << "needs a private mount namespace: " << livetest::privateNamespaceProblem();
    START_WATCHING();
    makeDirectory(w("m"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("m")}));
    ASSERT_EQ(::mount("tmpfs", w("m").c_str(), "tmpfs", 0, "size=1m"), 0);
    ASSERT_TRUE(m_Sink.waitForStale({w("m/")})) << ::testing::PrintToString(m_Sink.stale());
    // Mounting and unmounting report the same path; without this the second wait would be met by
    // the first report.
    m_Sink.forget();
    ASSERT_EQ(::umount2(w("m").c_str(), 0), 0);
    EXPECT_TRUE(m_Sink.waitForStale({w("m/")})) << ::testing::PrintToString(m_Sink.stale());
}

TEST_P(ChangeWatcherTest, MoreChangesThanABatchTakesMakeTheirDirectoriesStale) {
    START_WATCHING(8);
    makeDirectory(w("a"));
    makeDirectory(w("b"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("a"), w("b")}));
    // The sink keeps the thread in one batch while the kernel queues the next changes.
    const unsigned before = m_Sink.batches();
    m_Sink.hold();
    touch(w("trigger"));
    ASSERT_TRUE(m_Sink.waitUntilABatchIsHeld(before));
    // 40 new files against a limit of 8: too many to list, but their 2 directories fit, so a/ and
    // b/ are expected as stale rather than the whole root.
    for (int i = 0; i < 20; ++i) {
        touch(w("a/" + std::to_string(i)));
        touch(w("b/" + std::to_string(i)));
    }
    m_Sink.release();
    ASSERT_TRUE(m_Sink.waitForStale({w("a/"), w("b/")})) << ::testing::PrintToString(m_Sink.stale());
    // The entry for a itself was recorded earlier and is allowed: it has no final slash, so the
    // search does not match it.
    for (const std::string& entry : m_Sink.entries())
        EXPECT_EQ(entry.find(w("a/")), std::string::npos) << entry;
}

// The watcher reads the move of a directory into a tree only after that tree has moved too.
TEST_P(ChangeWatcherTest, FollowsADirectoryMovedIntoATreeThatMovedBeforeTheEventsWereRead) {
    START_WATCHING();
    makeDirectory(w("d"));
    makeDirectory(outside("x"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("d")}));
    const unsigned before = m_Sink.batches();
    m_Sink.hold();
    touch(w("trigger"));
    ASSERT_TRUE(m_Sink.waitUntilABatchIsHeld(before));
    // Both moves are queued while the thread is held. When it reads the first, d/x no longer
    // exists under that name, and x has to be found as e/x.
    move(outside("x"), w("d/x"));
    move(w("d"), w("e"));
    m_Sink.release();
    // The move to e must have been handled before the file is made; then e/x/after can only be
    // reported if x is followed at its new place.
    ASSERT_TRUE(m_Sink.waitForEntries({w("e")}));
    touch(w("e/x/after"));
    EXPECT_TRUE(m_Sink.waitForEntries({w("e/x/after")})) << ::testing::PrintToString(m_Sink.entries());
}

// A change in a directory too deep to be named, outside the watched tree, is no change of it.
TEST_P(ChangeWatcherTest, ADeepTreeElsewhereLeavesTheTreeCurrent) {
    START_WATCHING();
    int fd = ::open(outside("").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string level(200, 'd');
    // The whole path would exceed the 4096 bytes Linux takes in one call, so each level is made
    // and opened relative to the descriptor of the one above, which is closed once the next is
    // open.
    for (int depth = 0; depth < 30; ++depth) { // 6000 bytes of path
        ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
        const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    ::close(::openat(fd, "deep-file", O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    ::close(fd);
    // Made last, as a marker: once it is reported, the earlier changes have had their turn and an
    // empty stale list means something.
    touch(w("after"));
    ASSERT_TRUE(m_Sink.waitForEntries({w("after")}));
    EXPECT_EQ(m_Sink.stale(), List{});
}

// Runs each test once per back end. The strings choose the notifier, must equal what backEnd()
// returns and also end the test names, where gtest takes only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(BackEnds, ChangeWatcherTest, ::testing::Values("fanotify", "inotify"),
                         [](const ::testing::TestParamInfo<std::string>& param) { return param.param; });

} // namespace
} // namespace fsscan
