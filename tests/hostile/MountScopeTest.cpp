// Mounts decide what a walk reaches, not what a query means. Inside a private mount namespace: a
// real file system mounted below a pseudo file system that is left out is still searched, a
// directory reached twice through a bind mount is answered under the same path every run, and
// an index answers for a root only where its walk read that root.
#include "ScanTestSupport.h"

#include "live/PrivateMounts.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

const char* const kProviders[] = {"provider_standard", "provider_cache", "provider_remote_cache"};

// Runs `setup` and then fs_query_tool `runs` times (its arguments after the provider) in a new
// mount namespace; answers each run's records as full paths, sorted.
std::vector<std::vector<std::string>> scanInNamespace(const std::string& setup, const char* provider,
                                                      const std::string& arguments, int runs = 1) {
    const std::string script = setup + " && for run in $(seq " + std::to_string(runs) + "); do " +
                               FS_QUERY_TOOL + " " + provider + " " + arguments + "; printf 'END\\0'; done";
    const std::string output = support::commandOutput("timeout 60 unshare -m sh -c " +
                                                      scantest::shellQuote(script) + " 2>/dev/null");
    std::vector<std::vector<std::string>> answers;
    for (size_t start = 0, end; (end = output.find(std::string("END\0", 4), start)) != std::string::npos;
         start = end + 4) {
        std::vector<std::string> paths;
        for (const scantest::Record& record : scantest::parseRecords(output.substr(start, end - start)))
            paths.push_back(record.directory + record.name);
        std::sort(paths.begin(), paths.end());
        answers.push_back(std::move(paths));
    }
    return answers;
}

bool haveMountNamespaces() { return support::runCommand("unshare -m true 2>/dev/null") == 0; }

TEST(MountScope, FileSystemBelowALeftOutPseudoFileSystemIsSearched) {
    if (!haveMountNamespaces())
        GTEST_SKIP() << "cannot create a mount namespace (unshare -m)";
    support::TempTree tree({"top.txt", "proc/", "cache/"});
    const std::string root = tree.root();
    const std::string proc = scantest::shellQuote(tree.path("proc"));
    // proc is left out; the tmpfs on its sys/fs is not, nor the one two levels further down.
    const std::string setup = "mount -t proc proc " + proc + " && mount -t tmpfs none " + proc +
                              "/sys/fs && echo > " + proc + "/sys/fs/shm.txt && mount -t tmpfs none " + proc +
                              "/sys/kernel && mkdir -p " + proc + "/sys/kernel/a/b && echo > " + proc +
                              "/sys/kernel/a/b/deep.txt";
    for (const char* provider : kProviders) {
        SCOPED_TRACE(provider);
        const std::string arguments = "'[FILENAME]==\"*.txt\"' --include " + scantest::shellQuote(root) +
                                      " --threads 4 --cache-directory " +
                                      scantest::shellQuote(tree.path("cache"));
        EXPECT_EQ(
            scanInNamespace(setup, provider, arguments),
            (std::vector<std::vector<std::string>>{
                {root + "/proc/sys/fs/shm.txt", root + "/proc/sys/kernel/a/b/deep.txt", root + "/top.txt"}}));
        // Excluding the way there excludes what lies beyond it.
        EXPECT_EQ(
            scanInNamespace(setup, provider, arguments + " --exclude " + proc + "/sys/kernel"),
            (std::vector<std::vector<std::string>>{{root + "/proc/sys/fs/shm.txt", root + "/top.txt"}}));
    }
}

// The bind mount "a" shows the directory "z/x" of a tmpfs mounted before it; "a" sorts first
// and lies nearer the root, so the worker that gets there first is usually the one at "a".
TEST(MountScope, DirectoryReachedTwiceIsAnsweredUnderTheFirstMountEveryRun) {
    if (!haveMountNamespaces())
        GTEST_SKIP() << "cannot create a mount namespace (unshare -m)";
    support::TempTree tree({"a/", "z/", "cache/"});
    const std::string root = tree.root();
    const std::string z = scantest::shellQuote(tree.path("z"));
    std::string setup = "mount -t tmpfs none " + z + " && mkdir -p " + z + "/x/deep && echo > " + z +
                        "/x/one.txt && echo > " + z + "/x/deep/two.txt";
    for (int i = 0; i < 40; ++i)
        setup += " && mkdir " + z + "/x/deep/d" + std::to_string(i);
    setup += " && mount --bind " + z + "/x " + scantest::shellQuote(tree.path("a"));
    const std::vector<std::string> expected{root + "/z/x/deep/two.txt", root + "/z/x/one.txt"};
    for (const char* provider : kProviders) {
        SCOPED_TRACE(provider);
        // A data age of 0: the cache providers walk every time too.
        EXPECT_EQ(scanInNamespace(setup, provider,
                                  "'[FILENAME]==\"*.txt\"' --include " + scantest::shellQuote(root) +
                                      " --threads 16 --max-age 0 --cache-directory " +
                                      scantest::shellQuote(tree.path("cache")),
                                  20),
                  std::vector<std::vector<std::string>>(20, expected));
    }
}

// What a query of the names under `root` answers, as one line of full paths.
std::string answerLine(scantest::LoadedProvider& loaded, const std::string& root, const std::wstring& name) {
    scantest::Scan scan;
    scan.query = scantest::nameQuery(name);
    scan.includes = {{root, true}};
    scan.maxDataAge = 3600;
    const scantest::Answer answer = scantest::run(*loaded.provider, scan);
    std::string line = answer.code == 0 ? "" : "code " + std::to_string(answer.code) + ":";
    for (const scantest::Record& record : answer.records)
        line += " " + record.directory + record.name;
    return line + "\n";
}

// The walk of x reads x/orig and only reaches it again at the bind mount x/bind: an index of x
// has no files at x/bind, so it must not answer for the root x/bind, from memory, from the shared
// file or from the index that follows x once it has merged a change; a walk answers there.
TEST(MountScope, ARootTheIndexReachedOnlyUnderAnotherPathIsWalked) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace";
    for (const char* provider : {"provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        support::TempTree tree({"x/orig/f.txt", "x/bind/", "cache/"});
        const std::string x = tree.path("x");
        const std::string answers = livetest::inPrivateNamespace([&] {
            if (::mount((x + "/orig").c_str(), (x + "/bind").c_str(), nullptr, MS_BIND, nullptr) != 0)
                return std::string("cannot bind: ") + std::strerror(errno);
            const std::map<std::string, std::string> shared{{"cacheDirectory", tree.path("cache")}};
            scantest::LoadedProvider walker = scantest::loadProvider(provider, shared);
            // Another process of the same user, which has the shared file.
            scantest::LoadedProvider reader = scantest::loadProvider(provider, shared);
            // A tiny index merges every change into itself.
            scantest::LoadedProvider follower = scantest::loadProvider(provider);
            std::string text;
            for (scantest::LoadedProvider* loaded : {&walker, &reader, &follower})
                for (const std::string& root : {x, x + "/bind"})
                    if (loaded != &follower || root == x)
                        text += answerLine(*loaded, root, L"f.txt");
            tree.add("x/orig/new.txt");
            std::string seen;
            for (int i = 0; i < 200 && seen.find("new.txt") == std::string::npos; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                seen = answerLine(follower, x, L"new.txt");
            }
            text += seen;
            return text + answerLine(follower, x + "/bind", L"f.txt");
        });
        const std::string orig = " " + x + "/orig/f.txt\n";
        const std::string bind = " " + x + "/bind/f.txt\n";
        EXPECT_EQ(answers, orig + bind + orig + bind + orig + " " + x + "/orig/new.txt\n" + bind);
    }
}

} // namespace
