// A directory bind-mounted below itself makes an endless tree for a walker that trusts paths.
// Inside a private mount namespace, every provider must walk it once and end.
#include "ScanTestSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

TEST(Mounts, BindMountLoopIsWalkedOnce) {
    if (support::runCommand("unshare -m true 2>/dev/null") != 0)
        GTEST_SKIP() << "cannot create a mount namespace (unshare -m)";
    support::TempTree tree({"top/file.txt", "top/sub/inner.txt", "top/sub/loop/"});
    const std::string top = scantest::shellQuote(tree.path("top"));
    for (const char* provider : {"provider_standard", "provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        const std::string query =
            std::string(FS_QUERY_TOOL) + " " + provider + " '[FILENAME]==\"*.txt\"' --include " + top +
            " --threads 4 --cache-directory " + scantest::shellQuote(tree.path("cache"));
        const std::string script = "mount --bind " + top + " " + top + "/sub/loop && " + query;
        const std::vector<scantest::Record> records = scantest::parseRecords(support::commandOutput(
            "timeout 60 unshare -m sh -c " + scantest::shellQuote(script) + " 2>/dev/null"));
        std::vector<std::string> names;
        for (const scantest::Record& record : records)
            names.push_back(record.name);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, (std::vector<std::string>{"file.txt", "inner.txt"}));
    }
}
