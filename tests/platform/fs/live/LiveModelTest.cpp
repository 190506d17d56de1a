// A model-based differential test of a provider_cache that follows its index: a seeded random
// sequence of changes to a tree, and after each change, at once, every query of a table asked of
// one long-lived provider_cache and of a fresh walk. Their answers must be equal. An index that
// shows a change only some time after it was made answers wrongly in between, so nothing here
// lets it catch up: no pause, no marker, and the changes are made by this process, so that the
// query follows the last one within microseconds. A difference found is looked at again for
// half a second, which tells an index that is late from one that holds the wrong tree. The tree
// is a tmpfs of its own in a private mount namespace, so that a file-system mark sees only this
// test's changes and file systems can be mounted inside the tree.
//
//   FSS_MODEL_SEED=N        the sequence (default 1)
//   FSS_MODEL_OPERATIONS=N  its length (default 300)
//   FSS_MODEL_REPORT=1      goes on past a difference and counts them by kind of operation
//                           (bench/live-model.sh reads the count)
//   FSS_MODEL_STORM=N       files made and removed beside a followed scope (default 20000)
//   FSS_MODEL_TRACE=FILE    the scan library's trace to level 3, and each operation among it
#include "ScanTestSupport.h"

#include "PrivateMounts.h"
#include "base/Trace.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

using scantest::Answer;
using scantest::PathFlag;
using scantest::Record;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kDefaultSeed = 1;
constexpr uint64_t kDefaultOperations = 300;
constexpr uint64_t kDefaultStormFiles = 20000;
constexpr int kHour = 3600;
constexpr size_t kBigDirectoryFiles = 3000;
constexpr size_t kMostMounts = 3;
constexpr size_t kRecentOperations = 8;
constexpr int kModelTraceComponent = 99; // the operations, among the scan library's lines
constexpr size_t kShownPaths = 12;
constexpr size_t kReportedInFull = 3;
constexpr int kSettleMilliseconds = 500;
// The roots of the queries and their ancestors, which a deploy renames away and replaces.
const char* const kRoots[] = {"top", "top/scope", "top/scope/srv", "top/scope/srv/app"};

uint64_t fromEnvironment(const char* name, uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') {
        ADD_FAILURE() << name << "=" << text << " is not a number";
        return fallback;
    }
    return value;
}

// Why `backEnd` cannot follow the file system at `path`, or empty.
std::string backEndProblem(const std::string& backEnd, const std::string& path) {
    if (backEnd == "inotify") {
        const int fd = ::inotify_init1(IN_CLOEXEC);
        if (fd < 0)
            return std::string("no inotify instance: ") + std::strerror(errno);
        ::close(fd);
        return {};
    }
    const int fd = ::fanotify_init(FAN_CLASS_NOTIF | FAN_REPORT_DFID_NAME | FAN_CLOEXEC, O_RDONLY);
    if (fd < 0)
        return std::string("no fanotify group: ") + std::strerror(errno);
    const bool marked = ::fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, FAN_CREATE | FAN_ONDIR,
                                        AT_FDCWD, path.c_str()) == 0;
    const std::string problem = marked ? "" : std::string("no file-system mark: ") + std::strerror(errno);
    ::close(fd);
    return problem;
}

// Events the kernel queues for one listener before it drops them and says it overflowed.
size_t queueLimit(const std::string& backEnd) {
    std::ifstream in("/proc/sys/fs/" + backEnd + "/max_queued_events");
    size_t limit = 0;
    return in >> limit && limit > 0 ? limit : 16384;
}

// Mount points strictly below `directory`, in the order they were mounted.
std::vector<std::string> mountsBelow(const std::string& directory) {
    std::vector<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        if (point.compare(0, directory.size() + 1, directory + "/") == 0)
            points.push_back(point);
    }
    return points;
}

bool makeFiles(const std::string& directory, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int fd =
            ::open((directory + "/s" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `count` files made and removed in `directory` by a child process, whose CPU is not this
// process's; answers how long it took.
double stormInChild(const std::string& directory, uint64_t count) {
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        char path[PATH_MAX];
        for (uint64_t i = 0; i < count; ++i) {
            std::snprintf(path, sizeof path, "%s/s%llu", directory.c_str(),
                          static_cast<unsigned long long>(i));
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            if (fd >= 0)
                ::close(fd);
            ::unlink(path);
        }
        ::_exit(0);
    }
    int status = 0;
    if (child > 0)
        ::waitpid(child, &status, 0);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Changes made at once by this process, one after the other as a shell runs commands joined by
// "&&": the first that fails ends the script. Paths are below the tmpfs; the text is what the
// log of operations shows.
class Script {
public:
    explicit Script(const std::string& base) : m_Base(base) {}

    template <typename Change> Script& step(const std::string& text, Change&& change) {
        if (m_Failed)
            return *this;
        m_Text += (m_Text.empty() ? "" : " && ") + text;
        errno = 0;
        if (!change()) {
            m_Failed = true;
            m_Text += std::string(" [failed: ") + std::strerror(errno) + "]";
        }
        return *this;
    }
    Script& write(const std::string& path) {
        return step("echo x > " + path, [&] {
            const int fd = ::open(at(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            return fd >= 0 && ::write(fd, "x\n", 2) == 2 && ::close(fd) == 0;
        });
    }
    Script& mkdir(const std::string& path) {
        return step("mkdir " + path, [&] { return ::mkdir(at(path).c_str(), 0755) == 0; });
    }
    Script& mkdirs(const std::string& path) {
        return step("mkdir -p " + path, [&] {
            std::error_code error;
            std::filesystem::create_directories(at(path), error);
            errno = error.value();
            return !error;
        });
    }
    Script& skeleton() { return mkdirs("top/scope/srv/app").mkdirs("top/scope/d"); }
    Script& mv(const std::string& from, const std::string& to) {
        return step("mv " + from + " " + to, [&] { return ::rename(at(from).c_str(), at(to).c_str()) == 0; });
    }
    Script& rm(const std::string& path) {
        return step("rm " + path, [&] { return ::unlink(at(path).c_str()) == 0; });
    }
    // As `rm -rf`, it goes on past what it cannot remove (a mount point): the script goes on.
    Script& rmTree(const std::string& path) {
        return step("rm -rf " + path, [&] {
            std::error_code error;
            std::filesystem::remove_all(at(path), error);
            return true;
        });
    }
    Script& symlink(const std::string& target, const std::string& path) {
        return step("ln -s " + target + " " + path,
                    [&] { return ::symlink(target.c_str(), at(path).c_str()) == 0; });
    }
    Script& hardLink(const std::string& from, const std::string& to) {
        return step("ln " + from + " " + to, [&] { return ::link(at(from).c_str(), at(to).c_str()) == 0; });
    }
    Script& chmod(const std::string& path, mode_t mode) {
        std::ostringstream text;
        text << "chmod " << std::oct << mode << " " << path;
        return step(text.str(), [&] { return ::chmod(at(path).c_str(), mode) == 0; });
    }
    Script& mountTmpfs(const std::string& path) {
        return step("mount -t tmpfs tmpfs " + path,
                    [&] { return ::mount("tmpfs", at(path).c_str(), "tmpfs", 0, "size=8m") == 0; });
    }
    Script& bind(const std::string& from, const std::string& to) {
        return step("mount --bind " + from + " " + to, [&] {
            return ::mount(at(from).c_str(), at(to).c_str(), nullptr, MS_BIND, nullptr) == 0;
        });
    }
    Script& unmount(const std::string& path) {
        return step("umount -l " + path, [&] { return ::umount2(at(path).c_str(), MNT_DETACH) == 0; });
    }

    bool failed() const { return m_Failed; }
    const std::string& text() const { return m_Text; }

private:
    std::string at(const std::string& path) const { return m_Base + "/" + path; }

    const std::string& m_Base;
    std::string m_Text;
    bool m_Failed = false;
};

// What the scope holds before an operation, paths below the tmpfs, sorted.
struct Listing {
    std::vector<std::string> directories; // the top of the scope first
    std::vector<std::string> files;       // and links
    std::vector<std::string> regularFiles;
    std::vector<std::string> links;
};

struct Query {
    const char* text;
    std::wstring pattern;
    std::vector<PathFlag> roots; // below the tmpfs
};

const std::vector<Query>& modelQueries() {
    static const std::vector<Query> table = {
        {"* under top/scope", L"*", {{"top/scope", true}}},
        {"*.txt under top/scope", L"*.txt", {{"top/scope", true}}},
        {"v2.txt under top/scope", L"v2.txt", {{"top/scope", true}}},
        {"* in top/scope alone", L"*", {{"top/scope", false}}},
        {"* under top/scope/srv/app", L"*", {{"top/scope/srv/app", true}}},
        {"*.txt under top/scope/d and in top/scope/srv",
         L"*.txt",
         {{"top/scope/d", true}, {"top/scope/srv", false}}},
    };
    return table;
}

// A back end, and the watches an inotify index may place (empty: the default).
struct Run {
    const char* name;
    const char* backEnd;
    const char* maxWatches;
};

void PrintTo(const Run& run, std::ostream* out) { *out << run.name; }

class LiveModelTest : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override {
        m_Tree = std::make_unique<support::TempTree>();
        std::string problem = livetest::privateNamespaceProblem();
        if (problem.empty()) {
            m_Mounted = ::mount("tmpfs", m_Tree->root().c_str(), "tmpfs", 0, "size=512m") == 0;
            if (!m_Mounted)
                problem = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
        }
        if (problem.empty()) {
            char real[PATH_MAX];
            ASSERT_NE(::realpath(m_Tree->root().c_str(), real), nullptr);
            m_Base = real;
            problem = backEndProblem(GetParam().backEnd, m_Base);
        }
        if (!problem.empty()) {
            // CI runs as root, where a missing back end or namespace is a fault of the machine.
            if (::geteuid() == 0)
                FAIL() << GetParam().backEnd << ": " << problem;
            GTEST_SKIP() << GetParam().backEnd << ": " << problem;
        }
        Script tree(m_Base);
        tree.skeleton().mkdirs("top/scope/srv/app/lib/deep").mkdirs("top/scope/srv/app/conf");
        tree.mkdirs("top/scope/d/e")
            .mkdirs("top/scope/a/b/c/d")
            .mkdirs("top/scope/a/b2")
            .mkdirs("outside/big");
        for (const char* file : {"top.txt", "srv/app/v1.txt", "srv/app/conf/app.conf",
                                 "srv/app/lib/deep/x.txt", "d/notes.txt", "d/e/f1", "a/b/c/deep.txt"})
            tree.write(std::string("top/scope/") + file);
        tree.symlink("../top.txt", "top/scope/a/top.lnk");
        ASSERT_FALSE(tree.failed()) << tree.text();
        ASSERT_TRUE(makeFiles(m_Base + "/outside/big", kBigDirectoryFiles));

        std::map<std::string, std::string> settings{{"followChanges", GetParam().backEnd}, {"threads", "2"}};
        if (*GetParam().maxWatches != '\0')
            settings["maxWatches"] = GetParam().maxWatches;
        m_Cache = scantest::loadProvider("provider_cache", settings);
        m_Walk = scantest::loadProvider("provider_standard", {{"threads", "2"}});
        ASSERT_NE(m_Cache.provider, nullptr);
        ASSERT_NE(m_Walk.provider, nullptr);
    }

    void TearDown() override {
        m_Cache.provider.reset(); // its watcher stops before the tree goes
        if (m_Mounted)
            ::umount2(m_Tree->root().c_str(), MNT_DETACH); // with every mount below it
        m_Tree.reset();
    }

    // The sequence: one operation, then every query of the table, to its end or its first
    // difference (reporting: to its end whatever differs).
    void runModel() {
        const uint64_t seed = fromEnvironment("FSS_MODEL_SEED", kDefaultSeed);
        const uint64_t operations = fromEnvironment("FSS_MODEL_OPERATIONS", kDefaultOperations);
        const bool reporting = fromEnvironment("FSS_MODEL_REPORT", 0) != 0;
        const char* trace = std::getenv("FSS_MODEL_TRACE");
        std::FILE* traceFile = trace != nullptr ? std::fopen(trace, "we") : nullptr;
        if (traceFile != nullptr) {
            Tracer::addSink(std::make_shared<StreamTraceSink>(traceFile, true));
            Tracer::setMaxLevel(TRACE_PROGRESS);
        }
        m_Random.seed(seed);
        m_QueueLimit = queueLimit(GetParam().backEnd);
        const std::string first = differences(modelQueries());
        ASSERT_TRUE(first.empty()) << "the first walk already differs:\n" << first;

        struct Tally {
            unsigned done = 0;
            unsigned differing = 0; // followed by a difference
            unsigned late = 0;      // a new one, gone a moment later
            unsigned wrong = 0;     // a new one that stays
        };
        std::map<std::string, Tally> tallies;
        std::deque<std::string> recent;
        uint64_t differing = 0;
        bool agreed = true;
        for (uint64_t index = 0; index < operations; ++index) {
            const Listing listing = list();
            const Operation* operation = nullptr;
            std::string text;
            while (text.empty()) {
                operation = &pickOperation();
                text = (this->*operation->run)(listing);
            }
            const std::string found = differences(modelQueries());
            recent.push_back("#" + std::to_string(index) + " " + operation->name + ": " + text);
            if (traceFile != nullptr) {
                Trace note(Tracer::getInstance(kModelTraceComponent), "LiveModelTest");
                note.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
                    << "Operation " << recent.back().c_str() << Trace::Modifier(0);
            }
            if (recent.size() > kRecentOperations)
                recent.pop_front();
            Tally& tally = tallies[operation->name];
            ++tally.done;
            if (found.empty()) {
                agreed = true;
                continue;
            }
            ++differing;
            ++tally.differing;
            std::string afterwards;
            const bool isNew = agreed;
            if (isNew) {
                const int late = millisecondsToAgree();
                agreed = late >= 0;
                ++(agreed ? tally.late : tally.wrong);
                afterwards = agreed
                                 ? "they agree " + std::to_string(late) + " ms later"
                                 : "they still differ " + std::to_string(kSettleMilliseconds) + " ms later";
            }
            std::ostringstream where;
            where << GetParam().name << ", seed " << seed << ": the answers differ after operation #" << index
                  << " (" << operation->name << ")\nlast operations:\n";
            for (const std::string& line : recent)
                where << "  " << line << "\n";
            where << "differences:\n" << found << (afterwards.empty() ? "" : "  " + afterwards + "\n");
            where << "again: FSS_MODEL_SEED=" << seed << " FSS_MODEL_OPERATIONS=" << index + 1
                  << " fs_live_churn_tests --gtest_filter='" << testName() << "'\n";
            if (!reporting)
                FAIL() << where.str();
            // Every new difference that stays, and the first few of the others.
            if (differing <= kReportedInFull || (isNew && !agreed))
                std::cout << where.str();
        }
        std::cout << "live model: " << GetParam().name << " seed " << seed << ": " << differing
                  << " differences after " << operations << " operations\n";
        for (const auto& [name, tally] : tallies)
            std::cout << "  " << name << ": " << tally.done << " done, " << tally.differing
                      << " followed by a difference; of the new ones " << tally.late << " gone and "
                      << tally.wrong << " still there " << kSettleMilliseconds << " ms later\n";
        EXPECT_EQ(differing, 0u);
    }

    // A provider_cache that follows a small scope while a storm of changes runs beside it on the
    // same file system: its answers stay equal to a walk's, and the CPU it spends is printed.
    void runStormBesideScope() {
        const uint64_t files = fromEnvironment("FSS_MODEL_STORM", kDefaultStormFiles);
        const std::vector<Query> small = {{"* under top/scope/d", L"*", {{"top/scope/d", true}}}};
        const std::string first = differences(small);
        ASSERT_TRUE(first.empty()) << "the first walk already differs:\n" << first;
        ASSERT_FALSE(Script(m_Base).mkdir("outside/storm").failed());

        const double before = cpuSeconds();
        const double stormSeconds = stormInChild(m_Base + "/outside/storm", files);
        const std::string afterStorm = differences(small);
        EXPECT_TRUE(afterStorm.empty()) << "after " << files << " files made and removed beside it:\n"
                                        << afterStorm;
        ASSERT_FALSE(Script(m_Base).write("top/scope/d/after-storm.txt").failed());
        const std::string afterChange = differences(small);
        EXPECT_TRUE(afterChange.empty()) << "after a change in the scope that followed:\n" << afterChange;
        // The watcher may still be reading what the storm queued: its CPU counts until it rests.
        double now = cpuSeconds();
        for (int i = 0; i < 100; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const double next = cpuSeconds();
            const bool resting = next - now < 0.001;
            now = next;
            if (resting)
                break;
        }
        std::printf("live model: %s: CPU of a provider_cache following a small scope while %llu files were "
                    "made and removed beside it: %.1f ms (the storm took %.0f ms)\n",
                    GetParam().name, static_cast<unsigned long long>(files), (now - before) * 1e3,
                    stormSeconds * 1e3);
    }

private:
    struct Operation {
        const char* name;
        unsigned weight;
        std::string (LiveModelTest::*run)(const Listing&); // what it did; empty: nothing to do
    };

    const Operation& pickOperation() {
        static const Operation table[] = {
            {"create a file", 10, &LiveModelTest::createFile},
            {"create a directory", 5, &LiveModelTest::createDirectory},
            {"delete a file", 6, &LiveModelTest::deleteFile},
            {"delete a directory", 3, &LiveModelTest::deleteDirectory},
            {"rename a file", 6, &LiveModelTest::renameFile},
            {"rename a directory", 4, &LiveModelTest::renameDirectory},
            {"move in from outside", 4, &LiveModelTest::moveIn},
            {"move out", 4, &LiveModelTest::moveOut},
            {"move a big directory in or out", 1, &LiveModelTest::moveBigDirectory},
            {"deploy a root", 2, &LiveModelTest::deployRoot},
            {"delete a root and make it again", 1, &LiveModelTest::remakeRoot},
            {"swap a root for a link or back", 1, &LiveModelTest::linkRoot},
            {"chmod a directory 0 or back", 2, &LiveModelTest::chmodDirectory},
            {"swap a directory for a link or back", 2, &LiveModelTest::linkDirectory},
            {"create a symbolic link", 2, &LiveModelTest::createLink},
            {"create a hard link", 1, &LiveModelTest::createHardLink},
            {"mount a tmpfs", 1, &LiveModelTest::mountTmpfs},
            {"bind mount", 1, &LiveModelTest::bindMount},
            {"unmount", 1, &LiveModelTest::unmount},
            {"storm", 1, &LiveModelTest::storm},
        };
        unsigned total = 0;
        for (const Operation& operation : table)
            total += operation.weight;
        unsigned at = static_cast<unsigned>(m_Random() % total);
        for (const Operation& operation : table) {
            if (at < operation.weight)
                return operation;
            at -= operation.weight;
        }
        return table[0];
    }

    std::string createFile(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty())
            return {};
        const std::string name =
            m_Random() % 6 == 0 ? "v2.txt" : fresh() + (m_Random() % 2 ? ".txt" : ".dat");
        return script().write(directory + "/" + name).text();
    }
    std::string createDirectory(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty())
            return {};
        const std::string made = directory + "/" + fresh();
        return script().mkdir(made).write(made + "/inner.txt").text();
    }
    std::string deleteFile(const Listing& listing) {
        const std::string file = pick(listing.files);
        return file.empty() ? file : script().rm(file).text();
    }
    std::string deleteDirectory(const Listing& listing) {
        const std::string directory = pickBelowTop(listing);
        return directory.empty() ? directory : script().rmTree(directory).text();
    }
    std::string renameFile(const Listing& listing) {
        const std::string file = pick(listing.files);
        const std::string to = pick(listing.directories);
        return file.empty() ? file : script().mv(file, to + "/" + fresh() + ".txt").text();
    }
    std::string renameDirectory(const Listing& listing) {
        const std::string directory = pickBelowTop(listing);
        const std::string to = pick(listing.directories);
        return directory.empty() ? directory
                                 : script().mv(directory, to + "/" + fresh()).text(); // fails into itself
    }
    std::string moveIn(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty())
            return {};
        const std::string name = fresh();
        const std::string made = "outside/" + name;
        if (m_Random() % 3 == 0)
            return script().write(made + ".txt").mv(made + ".txt", directory + "/" + name + ".txt").text();
        return script()
            .mkdirs(made + "/sub")
            .write(made + "/in.txt")
            .write(made + "/sub/in.dat")
            .mv(made, directory + "/" + name)
            .text();
    }
    std::string moveOut(const Listing& listing) {
        const std::string what = m_Random() % 2 ? pick(listing.files) : pickBelowTop(listing);
        return what.empty() ? what : script().mv(what, "outside/" + fresh()).text();
    }
    std::string moveBigDirectory(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty())
            return {};
        if (!exists("outside/big")) {
            std::vector<std::string> inside;
            std::copy_if(listing.directories.begin(), listing.directories.end(), std::back_inserter(inside),
                         [](const std::string& path) { return baseName(path) == "big"; });
            if (!inside.empty())
                return script().mv(pick(inside), "outside/big").text();
            if (!Script(m_Base).mkdir("outside/big").failed())
                makeFiles(m_Base + "/outside/big", kBigDirectoryFiles);
        }
        return script().mv("outside/big", directory + "/big").text();
    }
    // As a deploy step does: the old tree renamed away, a new one made in its place.
    std::string deployRoot(const Listing&) {
        const std::string root = pickRoot();
        return script()
            .rmTree(root + ".old")
            .mv(root, root + ".old")
            .skeleton()
            .write(root + "/v2.txt")
            .text();
    }
    std::string remakeRoot(const Listing&) {
        const std::string root = pickRoot();
        return script().rmTree(root).skeleton().write(root + "/v1.txt").text();
    }
    std::string linkRoot(const Listing&) {
        const std::string root = pickRoot();
        const std::string real = root + ".real";
        if (isLink(root))
            return exists(real) ? script().rm(root).mv(real, root).text()
                                : script().rm(root).skeleton().text();
        return script().rmTree(real).mv(root, real).symlink(baseName(real), root).text();
    }
    // As root, a mode of 0 keeps nobody out; it changes the directory's attributes all the same.
    std::string chmodDirectory(const Listing& listing) {
        if (!m_Locked.empty())
            return script().chmod(std::exchange(m_Locked, std::string()), 0755).text();
        m_Locked = pick(listing.directories);
        return m_Locked.empty() ? m_Locked : script().chmod(m_Locked, 0).text();
    }
    std::string linkDirectory(const Listing& listing) {
        const std::string link = pick(listing.links);
        if (!link.empty() && m_Random() % 2)
            return script().rm(link).mkdir(link).write(link + "/back.txt").text();
        const std::string directory = pickBelowTop(listing);
        if (directory.empty())
            return {};
        return script().mv(directory, directory + ".x").symlink(baseName(directory) + ".x", directory).text();
    }
    std::string createLink(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        const char* const targets[] = {"/nowhere", ".", "..", "top.txt", "v2.txt"};
        if (directory.empty())
            return {};
        return script()
            .symlink(targets[m_Random() % std::size(targets)], directory + "/" + fresh() + ".lnk")
            .text();
    }
    std::string createHardLink(const Listing& listing) {
        const std::string file = pick(listing.regularFiles);
        const std::string directory = pick(listing.directories);
        return file.empty() ? file : script().hardLink(file, directory + "/" + fresh() + ".hard").text();
    }
    std::string mountTmpfs(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty() || mountsBelow(m_Base).size() >= kMostMounts)
            return {};
        const std::string point = directory + "/" + fresh();
        return script()
            .mkdir(point)
            .mountTmpfs(point)
            .mkdir(point + "/in")
            .write(point + "/in/mounted.txt")
            .text();
    }
    // From outside the scope, or from elsewhere in the tree (never an ancestor: the tree would
    // hold itself).
    std::string bindMount(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty() || mountsBelow(m_Base).size() >= kMostMounts)
            return {};
        const std::string point = directory + "/" + fresh();
        if (m_Random() % 2) {
            const std::string source = "outside/" + fresh();
            return script()
                .mkdir(source)
                .write(source + "/bound.txt")
                .mkdir(point)
                .bind(source, point)
                .text();
        }
        const std::string source = pick(listing.directories);
        if (source == directory || directory.compare(0, source.size() + 1, source + "/") == 0)
            return {};
        return script().mkdir(point).bind(source, point).text();
    }
    std::string unmount(const Listing&) {
        const std::vector<std::string> points = mountsBelow(m_Base);
        return points.empty() ? std::string()
                              : script().unmount(points.back().substr(m_Base.size() + 1)).text();
    }
    // Past the notifier's queue: the index must notice that it lost events.
    std::string storm(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        if (directory.empty())
            return {};
        const std::string made = directory + "/" + fresh();
        const size_t files = 2 * m_QueueLimit;
        return script()
            .mkdir(made)
            .step("make " + std::to_string(files) + " files in it and remove all but 20",
                  [&] {
                      const std::string at = m_Base + "/" + made;
                      bool removed = makeFiles(at, files);
                      for (size_t i = 20; i < files && removed; ++i)
                          removed = ::unlink((at + "/s" + std::to_string(i)).c_str()) == 0;
                      return removed;
                  })
            .text();
    }

    // How long after a difference the answers agree again, or -1 when they still differ after
    // kSettleMilliseconds: tells an index that is late from one that is wrong. Only for the
    // report of a difference already found; the comparison itself never waits.
    int millisecondsToAgree() {
        const auto start = Clock::now();
        const auto passed = [&] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
        };
        while (passed() < kSettleMilliseconds) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (differences(modelQueries()).empty())
                return static_cast<int>(passed());
        }
        return -1;
    }

    // Each query asked of the followed index and of a walk: where they differ, the paths that
    // one answer lacks; empty when all agree.
    std::string differences(const std::vector<Query>& queries) {
        std::ostringstream out;
        for (const Query& query : queries) {
            const Answer live = ask(*m_Cache.provider, query, kHour);
            const Answer walked = ask(*m_Walk.provider, query, 0);
            if (live.code == walked.code && live.records == walked.records)
                continue;
            out << "  " << query.text << ": code " << live.code << ", the walk's " << walked.code << "\n";
            listApart(out, "missing", walked.records, live.records);
            listApart(out, "extra", live.records, walked.records);
        }
        return out.str();
    }
    void listApart(std::ostream& out, const char* label, const std::vector<Record>& from,
                   const std::vector<Record>& without) const {
        std::vector<Record> apart;
        std::set_difference(from.begin(), from.end(), without.begin(), without.end(),
                            std::back_inserter(apart));
        for (size_t i = 0; i < apart.size() && i < kShownPaths; ++i)
            out << "    " << label << " " << apart[i].directory.substr(m_Base.size() + 1) << apart[i].name
                << (apart[i].link ? " (link)" : "") << "\n";
        if (apart.size() > kShownPaths)
            out << "    and " << apart.size() - kShownPaths << " more " << label << "\n";
    }
    Answer ask(FsProvider& provider, const Query& query, int maxDataAge) const {
        scantest::Scan scan;
        scan.query = scantest::nameQuery(query.pattern);
        for (const PathFlag& root : query.roots)
            scan.includes.push_back({m_Base + "/" + root.path, root.recursive});
        scan.maxDataAge = maxDataAge;
        scan.readsFields = false; // paths and the link bit
        return scantest::run(provider, scan);
    }

    // As `find -H top/scope` lists it: through a link at the top, into mounts, past no other link.
    Listing list() const {
        namespace fs = std::filesystem;
        Listing listing;
        const std::string top = "top/scope";
        std::error_code error;
        if (!fs::is_directory(m_Base + "/" + top, error))
            return listing;
        listing.directories.push_back(top);
        const size_t prefix = m_Base.size() + 1;
        for (fs::recursive_directory_iterator it(m_Base + "/" + top, error), end; !error && it != end;
             it.increment(error)) {
            const std::string path = it->path().string().substr(prefix);
            const fs::file_status status = it->symlink_status(error);
            if (fs::is_directory(status))
                listing.directories.push_back(path);
            else
                listing.files.push_back(path);
            if (fs::is_regular_file(status))
                listing.regularFiles.push_back(path);
            else if (fs::is_symlink(status))
                listing.links.push_back(path);
        }
        for (std::vector<std::string>* list :
             {&listing.directories, &listing.files, &listing.regularFiles, &listing.links})
            std::sort(list->begin(), list->end());
        return listing;
    }
    Script script() const { return Script(m_Base); }
    std::string pick(const std::vector<std::string>& list) {
        return list.empty() ? std::string() : list[m_Random() % list.size()];
    }
    std::string pickBelowTop(const Listing& listing) {
        const std::string directory = pick(listing.directories);
        return directory == "top/scope" ? std::string() : directory;
    }
    std::string pickRoot() { return kRoots[m_Random() % std::size(kRoots)]; }
    std::string fresh() { return "n" + std::to_string(m_Next++); }
    bool exists(const std::string& path) const {
        struct stat status {};
        return ::lstat((m_Base + "/" + path).c_str(), &status) == 0;
    }
    bool isLink(const std::string& path) const {
        struct stat status {};
        return ::lstat((m_Base + "/" + path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
    }
    static std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    static std::string testName() {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        return std::string(info->test_suite_name()) + "." + info->name();
    }

    std::unique_ptr<support::TempTree> m_Tree;
    bool m_Mounted = false;
    std::string m_Base; // the tmpfs's real path
    scantest::LoadedProvider m_Cache;
    scantest::LoadedProvider m_Walk;
    std::mt19937_64 m_Random;
    unsigned m_Next = 0;
    size_t m_QueueLimit = 16384;
    std::string m_Locked; // the directory left at mode 0
};

TEST_P(LiveModelTest, AnswersEqualAFreshWalkAfterEveryOperation) { runModel(); }

TEST_P(LiveModelTest, AStormBesideTheScopeLeavesItsAnswersEqual) { runStormBesideScope(); }

INSTANTIATE_TEST_SUITE_P(BackEnds, LiveModelTest,
                         ::testing::Values(Run{"inotify", "inotify", ""}, Run{"fanotify", "fanotify", ""},
                                           Run{"inotify_FiveWatches", "inotify", "5"}),
                         [](const ::testing::TestParamInfo<Run>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
