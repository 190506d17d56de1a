// Random churn against a provider_cache that follows its index: at each quiet point its answers
// equal a fresh walk's. The tree is a tmpfs of its own in a private mount namespace where the
// process may make one, so a file-system mark sees only this test's changes and tmpfs file
// systems can be mounted and unmounted inside the tree.
#include "ScanTestSupport.h"

#include "PrivateMounts.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace {

using scantest::Record;
using Clock = std::chrono::steady_clock;

// The churn: each step picks a random change somewhere in the tree.
class Churner {
public:
    // `root` comes without a final slash and `outside` with one; the path building below depends
    // on both.
    Churner(std::string root, std::string outside, unsigned seed)
        : m_Root(std::move(root)), m_Outside(std::move(outside)), m_Random(seed) {}

    void step() {
        // Listed anew at each step, because the step before may have removed or renamed any
        // directory but the root.
        const std::vector<std::string> directories = listDirectories();
        const std::string directory = pick(directories);
        // The number grows with each step, even one that does not use it, so new names do not
        // collide with those of earlier steps.
        const std::string name = "n" + std::to_string(m_Next++);
        switch (m_Random() % 12) {
        case 0:
        case 1:
            write(directory + name + (m_Random() % 2 ? ".txt" : ".dat"), m_Random() % 100);
            break;
        case 2:
            makeDirectory(directory + name);
            write(directory + name + "/inner.txt", 3);
            break;
        case 3:
            removeSomething(directory);
            break;
        case 4:
            // The new name has no extension, so a renamed .txt file also has to drop out of the
            // answers for *.txt.
            renameSomething(directory, pick(directories) + name);
            break;
        case 5: { // a directory replaced by a link, and back
            const std::string path = directory + name;
            makeDirectory(path);
            // The name changes from directory to link to nothing to directory within one step, so
            // only the last state, with back.txt in it, may show in the answers.
            std::system(("rm -rf '" + path + "' && ln -s /nowhere '" + path + "' && rm '" + path +
                         "' && mkdir '" + path + "' && touch '" + path + "/back.txt'")
                            .c_str());
            break;
        }
        case 6: // unreadable and back
            ::chmod(directory.c_str(), 0);
            ::chmod(directory.c_str(), 0755);
            break;
        case 7: { // a hard link
            const std::string file = pickFile(directory);
            if (!file.empty())
                ::link(file.c_str(), (directory + name + ".hard").c_str());
            break;
        }
        case 8: // moved in from outside the scope
            // Filled outside first, so the file inside enters the scope through the rename of its
            // directory alone.
            makeDirectory(m_Outside + name);
            write(m_Outside + name + "/from-outside.txt", 5);
            ::rename((m_Outside + name).c_str(), (directory + name).c_str());
            break;
        case 9: { // moved out of the scope
            const std::string file = pickFile(directory);
            if (!file.empty())
                ::rename(file.c_str(), (m_Outside + name).c_str());
            break;
        }
        case 10: { // a file grows
            // write() truncates and the new size is drawn from 0 to 999, so the file can also
            // shrink. If it has hard links, the size changes under each of its names.
            const std::string file = pickFile(directory);
            if (!file.empty())
                write(file, m_Random() % 1000);
            break;
        }
        case 11:
            ::symlink("target", (directory + name + ".lnk").c_str());
            break;
        }
    }

    // The list must not be empty, since the remainder is taken by its size. The root keeps the
    // directory list filled, and pickFile checks its own list first.
    std::string pick(const std::vector<std::string>& list) { return list[m_Random() % list.size()]; }

private:
    // -xdev keeps the search from descending into a tmpfs mounted in the tree, but the mount point
    // itself is listed and can be picked. Sorting makes a pick depend on the names and the seed,
    // not on the order in which the file system lists them.
    std::vector<std::string> listDirectories() {
        std::vector<std::string> directories;
        const std::string listing =
            support::commandOutput("find '" + m_Root + "' -xdev -type d -perm -u+r 2>/dev/null");
        for (const std::string& line : support::sortedLines(listing))
            directories.push_back(line + "/");
        return directories;
    }
    // Takes only regular files directly in the directory; an empty string means there are none,
    // and callers then leave the step without effect.
    std::string pickFile(const std::string& directory) {
        const std::vector<std::string> files = support::sortedLines(
            support::commandOutput("find '" + directory + "' -maxdepth 1 -type f 2>/dev/null"));
        return files.empty() ? std::string() : pick(files);
    }
    // A path that cannot be opened is passed over, as the churn may pick places where nothing can
    // be written. A short write on an open file is a test failure.
    void write(const std::string& path, size_t size) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        const std::string bytes(size, 'x');
        EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    static void makeDirectory(const std::string& path) { ::mkdir(path.c_str(), 0755); }
    void removeSomething(const std::string& directory) {
        // Listed directories end in a slash, hence the one added here. The root has to survive, or
        // later steps would have nothing to pick from.
        if (directory == m_Root + "/")
            return;
        if (m_Random() % 2)
            std::system(("rm -rf '" + directory + "' 2>/dev/null").c_str()); // fails on a mount point: fine
        else if (const std::string file = pickFile(directory); !file.empty())
            ::unlink(file.c_str());
    }
    void renameSomething(const std::string& directory, const std::string& to) {
        // For the root the test stops before the random draw, and a file in it is moved instead.
        // The final slash is cut off to give rename() the plain name.
        if (directory != m_Root + "/" && m_Random() % 2) {
            ::rename(directory.substr(0, directory.size() - 1).c_str(), to.c_str()); // fails into itself
            return;
        }
        const std::string file = pickFile(directory);
        if (!file.empty())
            ::rename(file.c_str(), to.c_str());
    }

    const std::string m_Root;
    const std::string m_Outside;
    // The standard fixes this generator's sequence for a given seed, so the same seed draws the
    // same numbers on every platform.
    std::mt19937 m_Random;
    unsigned m_Next = 0;
};

// Back end, and the changes one batch takes one by one (a small one forces the walk of whole
// directories, as a queue overflow does).
class LiveChurnTest : public ::testing::TestWithParam<std::tuple<std::string, int>> {
protected:
    void SetUp() override {
        m_Tree = std::make_unique<support::TempTree>();
        if (livetest::privateNamespaceProblem().empty())
            m_Mounted = ::mount("tmpfs", m_Tree->root().c_str(), "tmpfs", 0, "size=64m") == 0;
        if (!m_Mounted)
            GTEST_SKIP() << "the churn runs on a tmpfs of its own: " << livetest::privateNamespaceProblem();
        char* real = ::realpath(m_Tree->root().c_str(), nullptr);
        ASSERT_NE(real, nullptr);
        // Scope and outside share the one tmpfs, so the churn's renames between them are real
        // moves and not refused as crossing file systems.
        m_Root = std::string(real) + "/scope";
        m_Outside = std::string(real) + "/outside/";
        std::free(real);
        ASSERT_EQ(support::runCommand("mkdir -p '" + m_Root + "/a/b/c' '" + m_Root + "/d/e' '" + m_Outside +
                                      "' && touch '" + m_Root + "/top.txt' '" + m_Root +
                                      "/a/b/c/deep.txt' '" + m_Root + "/d/e/f1'"),
                  0);
    }

    void TearDown() override {
        // The provider that follows the tree goes before the unmounts, and the mounts inside the
        // tree go before the tmpfs that holds them.
        m_Cache.provider.reset();
        if (m_Mounted) {
            for (const std::string& mount : m_Mounts)
                ::umount2(mount.c_str(), MNT_DETACH);
            ::umount2(m_Tree->root().c_str(), MNT_DETACH);
        }
        m_Tree.reset();
    }

    scantest::Answer ask(FsProvider& provider, const std::wstring& pattern, int maxDataAge) {
        scantest::Scan scan;
        scan.query = scantest::nameQuery(pattern);
        scan.includes.push_back({m_Root, true});
        scan.maxDataAge = maxDataAge;
        return scantest::run(provider, scan);
    }

    // A marker in every file system of the tree: once the index shows them all, every change
    // made before them has been applied (each notifier queue keeps its order).
    bool waitForQuiet(unsigned round) {
        // The round is part of the name, so each round waits for files of its own. With one tmpfs
        // mounted inside the tree, two markers are made and two records are needed.
        std::vector<std::string> markers{m_Root + "/marker-" + std::to_string(round)};
        for (const std::string& mount : m_Mounts)
            markers.push_back(mount + "/marker-" + std::to_string(round));
        for (const std::string& marker : markers)
            if (support::runCommand("touch '" + marker + "' 2>/dev/null") != 0)
                return false;
        const auto giveUp = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < giveUp) {
            // Accepts the same data age as the comparison that follows, so the wait sees the index
            // as those queries will.
            const scantest::Answer answer =
                ask(*m_Cache.provider, L"marker-" + std::to_wstring(round), kHour);
            if (answer.records.size() == markers.size())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

    // Takes turns: a mounted tmpfs is unmounted, otherwise a new one is mounted, so there is at
    // most one at a time. The directory left by an unmount stays in the tree as an ordinary one
    // for the churn.
    void mountOrUnmount(unsigned round) {
        if (!m_Mounts.empty()) {
            ASSERT_EQ(::umount2(m_Mounts.back().c_str(), MNT_DETACH), 0);
            m_Mounts.pop_back();
            return;
        }
        const std::string point = m_Root + "/mnt" + std::to_string(round);
        ASSERT_EQ(::mkdir(point.c_str(), 0755), 0);
        ASSERT_EQ(::mount("tmpfs", point.c_str(), "tmpfs", 0, "size=4m"), 0);
        // Recorded before the files are made, so TearDown unmounts it even if the next command
        // fails.
        m_Mounts.push_back(point);
        ASSERT_EQ(support::runCommand("mkdir '" + point + "/in' && touch '" + point + "/in/mounted.txt'"), 0);
    }

    // Far longer than the churn lasts, so the age of the first walk alone gives the cache no
    // reason to walk again and hide a missed change.
    static constexpr int kHour = 3600;
    std::unique_ptr<support::TempTree> m_Tree;
    bool m_Mounted = false;
    std::string m_Root;
    std::string m_Outside;
    std::vector<std::string> m_Mounts;
    scantest::LoadedProvider m_Cache;
};

TEST_P(LiveChurnTest, AnswersEqualAFreshWalkAtEveryQuietPoint) {
    const std::string backEnd = std::get<0>(GetParam());
    const int batchLimit = std::get<1>(GetParam());
    m_Cache = scantest::loadProvider(
        "provider_cache",
        {{"followChanges", backEnd}, {"changeBatchLimit", std::to_string(batchLimit)}, {"threads", "2"}});
    scantest::LoadedProvider walk = scantest::loadProvider("provider_standard", {{"threads", "2"}});
    // Asked before any churn, so the changes below meet a cache that has already answered for this
    // scope.
    ASSERT_EQ(ask(*m_Cache.provider, L"*", kHour).code, 0);

    // Differs for each pair of parameters and is the same on each run: inotify with a limit of 4
    // gives 4 * 1000 + 7 = 4007.
    const unsigned seed = 1000u * static_cast<unsigned>(batchLimit) + static_cast<unsigned>(backEnd.size());
    Churner churner(m_Root, m_Outside, seed);
    // Names made by the churn start with n and so fall outside [a-m]*, which still finds the
    // markers, the mount points and the inner files.
    const std::wstring patterns[] = {L"*", L"*.txt", L"f1", L"inner.txt", L"[a-m]*", L"*.lnk"};
    // The time, not a count, bounds the rounds, so a faster machine gets further; the trace names
    // the seed and the round of a failure.
    const auto end = Clock::now() + std::chrono::milliseconds(2500);
    for (unsigned round = 0; Clock::now() < end; ++round) {
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round));
        for (int i = 0; i < 25; ++i)
            churner.step();
        // Rounds 1, 4, 7 and so on: the first mounts a tmpfs, the next unmounts it, the one after
        // mounts again.
        if (round % 3 == 1)
            mountOrUnmount(round);
        // Nothing changes the tree between here and the end of the round, so both providers are
        // asked about the same state.
        ASSERT_TRUE(waitForQuiet(round)) << "the index never showed the markers";
        for (const std::wstring& pattern : patterns) {
            const scantest::Answer live = ask(*m_Cache.provider, pattern, kHour);
            const scantest::Answer fresh = ask(*walk.provider, pattern, 0);
            ASSERT_EQ(live.code, 0);
            ASSERT_EQ(fresh.code, 0);
            ASSERT_EQ(live.records, fresh.records)
                << "pattern " << std::string(pattern.begin(), pattern.end());
        }
    }
}

// A limit of 4 is easily passed by the 25 steps of a round, while 50000 leaves room for them to be
// taken one by one.
INSTANTIATE_TEST_SUITE_P(BackEnds, LiveChurnTest,
                         ::testing::Combine(::testing::Values("fanotify", "inotify"),
                                            ::testing::Values(50000, 4)),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, int>>& param) {
                             // Test names may hold only letters, digits and underscores, so the
                             // limit is turned into a word, as in fanotify_TinyBatches.
                             return std::get<0>(param.param) +
                                    (std::get<1>(param.param) == 4 ? "_TinyBatches" : "_Batches");
                         });

} // namespace
