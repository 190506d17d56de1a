// Hostile trees against every provider. Each case compares the scanner's records with what find
// lists for the same tree, and checks that no descriptor stays open.
#include "ScanTestSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

using scantest::Record;

namespace {

const char* const kProviders[] = {"provider_standard", "provider_cache", "provider_remote_cache"};

int openDescriptors() {
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (::readdir(dir) != nullptr)
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Makes `levels` nested directories named "d" below `root` (far deeper than PATH_MAX allows a
// path to spell) with a file at the bottom and one every 1000 levels.
void makeDeepChain(const std::string& root, int levels) {
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= levels; ++level) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        if (level % 1000 == 0 || level == levels)
            ::close(::openat(fd, "deep.txt", O_CREAT | O_WRONLY, 0644));
    }
    ::close(fd);
}

// The kinds of entries a walker meets besides files and directories, and names that break
// naive output and decoding.
void makeOddEntries(const std::string& dir) {
    ASSERT_EQ(::mkdir(dir.c_str(), 0755), 0);
    for (const std::string& name : {std::string("new\nline"), std::string("esc\x1b[31mred"), std::string("bad\xff\xfe"),
                                   std::string(255, 'n'), std::string(" blank "), std::string("-dash")})
        ::close(::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(::mknod((dir + "/null-device").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir + "/socket";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(sock);
}

class HostileTrees : public ::testing::TestWithParam<const char*> {
protected:
    static void SetUpTestSuite() {
        tree = new support::TempTree({"loops/self -> self", "loops/a -> b", "loops/b -> a", "loops/up -> ..",
                                      "loops/sub/back -> ../../loops", "loops/sub/file"});
        makeDeepChain(tree->path("deep"), 5000);
        makeOddEntries(tree->path("odd"));
        const std::string wide = tree->path("wide");
        ASSERT_EQ(::mkdir(wide.c_str(), 0755), 0);
        const int fd = ::open(wide.c_str(), O_RDONLY | O_DIRECTORY);
        for (int i = 0; i < kWideEntries; ++i)
            ::close(::openat(fd, ("entry" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
        ::close(fd);
    }
    static void TearDownTestSuite() {
        delete tree;
        tree = nullptr;
    }

    scantest::Answer scan(const std::string& relative, const std::wstring& pattern, int maxQueryTime = 0) {
        scantest::Scan request;
        request.query = scantest::nameQuery(pattern);
        request.includes.push_back({tree->path(relative), true});
        request.maxQueryTime = maxQueryTime;
        return scantest::run(*provider(), request);
    }

    FsProvider* provider() {
        if (!m_Loaded.provider)
            m_Loaded = scantest::loadProvider(GetParam(), {{"cacheDirectory", tree->path(".cache")}});
        return m_Loaded.provider.get();
    }

    static constexpr int kWideEntries = 200000;
    static support::TempTree* tree;

private:
    scantest::LoadedProvider m_Loaded;
};

support::TempTree* HostileTrees::tree = nullptr;

TEST_P(HostileTrees, DeepChainIsWalkedToTheBottom) {
    const int before = openDescriptors();
    const scantest::Answer answer = scan("deep", L"deep.txt");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.records.size(), 5u);
    for (const Record& record : answer.records)
        EXPECT_EQ(record.name, "deep.txt");
    EXPECT_EQ(openDescriptors(), before);
}

TEST_P(HostileTrees, WideDirectoryIsListedWhole) {
    const int before = openDescriptors();
    const scantest::Answer all = scan("wide", L"entry*");
    EXPECT_EQ(all.code, 0);
    EXPECT_EQ(all.records.size(), static_cast<size_t>(kWideEntries));
    const scantest::Answer one = scan("wide", L"entry199999");
    ASSERT_EQ(one.records.size(), 1u);
    EXPECT_EQ(openDescriptors(), before);
}

TEST_P(HostileTrees, LinkLoopsAreReportedNeverFollowed) {
    const scantest::Answer answer = scan("loops", L"*");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.records, scantest::findRecords(scantest::shellQuote(tree->path("loops"))));
    EXPECT_EQ(answer.records.size(), 6u);
}

TEST_P(HostileTrees, OddEntriesAndNamesAreFoundAsFindFindsThem) {
    const scantest::Answer answer = scan("odd", L"*");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.records, scantest::findRecords(scantest::shellQuote(tree->path("odd"))));
    EXPECT_EQ(answer.records.size(), 9u);
}

// A tiny limit ends a large walk with the time-out code; the elapsed time is recorded for the
// figures, not asserted.
TEST_P(HostileTrees, TinyTimeLimitEndsALargeWalk) {
    const int before = openDescriptors();
    const auto start = std::chrono::steady_clock::now();
    const scantest::Answer answer = scan("", L"*", 20);
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("elapsed_ms", static_cast<int>(elapsed));
    std::printf("time-limited walk answered %d after %lld ms\n", answer.code, static_cast<long long>(elapsed));
    EXPECT_EQ(answer.code, FS_QUERY_TIMED_OUT);
    EXPECT_TRUE(answer.records.empty());
    EXPECT_EQ(openDescriptors(), before);
}

// Files appear and vanish while the walk reads their directory: every file that stays is found,
// nothing that never existed is reported, and the walk ends.
TEST_P(HostileTrees, ChurnDuringTheWalkLosesNoStableFile) {
    support::TempTree churn({"stable/a.txt", "stable/sub/b.txt", "busy/"});
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const std::string busy = churn.path("busy/");
        for (int i = 0; !stop.load(); i = (i + 1) % 500) {
            const std::string file = busy + "f" + std::to_string(i) + ".txt";
            ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
            if (i % 2 == 0)
                ::unlink(file.c_str());
        }
    });
    scantest::Scan request;
    request.query = scantest::nameQuery(L"*.txt");
    request.includes.push_back({churn.root(), true});
    for (int round = 0; round < 20; ++round) {
        const scantest::Answer answer = scantest::run(*provider(), request);
        ASSERT_EQ(answer.code, 0);
        int stable = 0;
        for (const Record& record : answer.records) {
            const bool inBusy = record.directory == churn.path("busy/");
            EXPECT_TRUE(inBusy || record.name == "a.txt" || record.name == "b.txt") << record;
            stable += inBusy ? 0 : 1;
        }
        EXPECT_EQ(stable, 2);
    }
    stop = true;
    writer.join();
}

INSTANTIATE_TEST_SUITE_P(Providers, HostileTrees, ::testing::ValuesIn(kProviders),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

} // namespace

