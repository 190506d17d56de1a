// Hostile trees against every provider. Each case compares the scanner's records with what find
// lists for the same tree, and checks that no descriptor stays open.
#include "ScanTestSupport.h"

#include "support/OpenDescriptors.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
    for (const std::string& name :
         {std::string("new\nline"), std::string("esc\x1b[31mred"), std::string("bad\xff\xfe"),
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
    scantest::Answer scan(const std::string& root, const std::wstring& pattern, int maxQueryTime = 0) {
        scantest::Scan request;
        request.query = scantest::nameQuery(pattern);
        request.includes.push_back({root, true});
        request.maxQueryTime = maxQueryTime;
        return scantest::run(*provider(), request);
    }

    FsProvider* provider() {
        if (!m_Loaded.provider)
            m_Loaded = scantest::loadProvider(GetParam(), {{"cacheDirectory", m_Cache.root()}});
        return m_Loaded.provider.get();
    }
    // A provider that follows its index keeps its notifier's descriptors while it is loaded.
    void unload() { m_Loaded.provider.reset(); }

private:
    support::TempTree m_Cache;
    scantest::LoadedProvider m_Loaded;
};

// The large trees are built once and walked by every provider in turn. A provider that follows
// its index keeps its notifier's descriptors while it is loaded: they are counted once it is gone.
scantest::Answer scanWith(const char* providerName, const std::string& root, const std::wstring& pattern,
                          int maxQueryTime = 0) {
    support::TempTree cache;
    const int before = support::openDescriptorCount();
    scantest::LoadedProvider loaded =
        scantest::loadProvider(providerName, {{"cacheDirectory", cache.root()}});
    scantest::Scan request;
    request.query = scantest::nameQuery(pattern);
    request.includes.push_back({root, true});
    request.maxQueryTime = maxQueryTime;
    scantest::Answer answer = scantest::run(*loaded.provider, request);
    loaded.provider.reset();
    EXPECT_EQ(support::openDescriptorCount(), before);
    return answer;
}

TEST(LargeTrees, DeepChainIsWalkedToTheBottom) {
    support::TempTree tree;
    makeDeepChain(tree.path("deep"), 5000);
    for (const char* providerName : kProviders) {
        SCOPED_TRACE(providerName);
        const scantest::Answer answer = scanWith(providerName, tree.path("deep"), L"deep.txt");
        EXPECT_EQ(answer.code, 0);
        EXPECT_EQ(answer.records.size(), 5u);
        for (const Record& record : answer.records)
            EXPECT_EQ(record.name, "deep.txt");
    }
}

// A tiny limit ends the walk of the large directory with the time-out code; the elapsed time is
// printed for the figures, not asserted.
TEST(LargeTrees, WideDirectoryIsListedWholeOrCutByTheTimeLimit) {
    constexpr int kEntries = 200000;
    support::TempTree tree({"wide/"});
    const int fd = ::open(tree.path("wide").c_str(), O_RDONLY | O_DIRECTORY);
    for (int i = 0; i < kEntries; ++i)
        ::close(::openat(fd, ("entry" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
    ::close(fd);
    for (const char* providerName : kProviders) {
        SCOPED_TRACE(providerName);
        const auto start = std::chrono::steady_clock::now();
        const scantest::Answer limited = scanWith(providerName, tree.root(), L"*", 20);
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count();
        std::printf("%s: a 20 ms limit answered %d after %lld ms\n", providerName, limited.code,
                    static_cast<long long>(elapsed));
        EXPECT_EQ(limited.code, FS_QUERY_TIMED_OUT);
        EXPECT_TRUE(limited.records.empty());

        const scantest::Answer all = scanWith(providerName, tree.path("wide"), L"entry*");
        EXPECT_EQ(all.code, 0);
        EXPECT_EQ(all.records.size(), static_cast<size_t>(kEntries));
        EXPECT_EQ(scanWith(providerName, tree.path("wide"), L"entry199999").records.size(), 1u);
    }
}

TEST_P(HostileTrees, LinkLoopsAreReportedNeverFollowed) {
    support::TempTree tree(
        {"self -> self", "a -> b", "b -> a", "up -> ..", "sub/back -> ../../loops", "sub/file"});
    const scantest::Answer answer = scan(tree.root(), L"*");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.records, scantest::findRecords(scantest::shellQuote(tree.root())));
    EXPECT_EQ(answer.records.size(), 6u);
}

TEST_P(HostileTrees, OddEntriesAndNamesAreFoundAsFindFindsThem) {
    support::TempTree tree;
    makeOddEntries(tree.path("odd"));
    provider();
    const int before = support::openDescriptorCount();
    const scantest::Answer answer = scan(tree.path("odd"), L"*");
    EXPECT_EQ(answer.code, 0);
    EXPECT_EQ(answer.records, scantest::findRecords(scantest::shellQuote(tree.path("odd"))));
    EXPECT_EQ(answer.records.size(), 9u);
    unload();
    EXPECT_EQ(support::openDescriptorCount(), before);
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
                         [](const ::testing::TestParamInfo<const char*>& param) {
                             return std::string(param.param);
                         });

} // namespace
