// An index answers what a walk would answer now, or nothing: entries changed within the data
// age are reported as they are now, whether their directory's stamp or a stat tells, and nothing
// is reached through a link that replaced a directory of the index.
#include "ScanTestSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iterator>
#include <memory>
#include <set>
#include <thread>

namespace {

const char* const kCacheProviders[] = {"provider_cache", "provider_remote_cache"};

scantest::Scan everything(const std::string& root, int maxDataAge) {
    scantest::Scan scan;
    scan.query = scantest::nameQuery(L"*");
    scan.includes.push_back({root, true});
    scan.maxDataAge = maxDataAge;
    return scan;
}

// What a walk finds now of the entries the index knew (a new entry is not seen within the age).
std::vector<scantest::Record> knownNow(const scantest::Answer& now, const scantest::Answer& indexed) {
    std::set<std::string> known;
    for (const scantest::Record& record : indexed.records)
        known.insert(record.directory + record.name);
    std::vector<scantest::Record> out;
    for (const scantest::Record& record : now.records)
        if (known.count(record.directory + record.name) != 0)
            out.push_back(record);
    return out;
}

// Each change is made after the index was built, within its data age; "scan" is the tree
// indexed, "elsewhere" a tree outside it that a planted link points to (as to /etc).
TEST(StaleIndex, ChangedEntriesAreReportedAsAWalkFindsThemNow) {
    const struct {
        const char* label;
        const char* change; // shell commands run in the tree's root
    } changes[] = {
        {"directory replaced by a link", "mv scan/dir aside/ && ln -s ../elsewhere scan/dir"},
        {"parent directory replaced by a link", "mv scan/a aside/ && ln -s ../elsewhere scan/a"},
        // The directories below are the very ones indexed, unchanged, but no walk reaches them.
        {"directory moved away and linked back", "mv scan/a aside/ && ln -s ../aside/a scan/a"},
        {"grandparent moved away and linked back", "mv scan/p aside/ && ln -s ../aside/p scan/p"},
        {"file replaced by a directory", "rm scan/file && mkdir scan/file"},
        {"link replaced by a directory", "rm scan/link && mkdir scan/link"},
        {"file replaced by a link", "rm scan/file && ln -s dir scan/file"},
        {"link replaced by a file", "rm scan/link && echo content > scan/link"},
        {"file removed", "rm scan/a/b/passwd"},
    };
    for (const char* provider : kCacheProviders) {
        std::vector<std::unique_ptr<support::TempTree>> trees;
        for (size_t i = 0; i < std::size(changes); ++i)
            trees.push_back(std::make_unique<support::TempTree>(std::initializer_list<std::string>{
                "scan/dir/passwd=x", "scan/a/b/passwd=x", "scan/p/q/r/passwd=x", "scan/file=1",
                "scan/link -> file", "aside/", "elsewhere/passwd=root:x:0:0",
                "elsewhere/b/passwd=root:x:0:0"}));
        // Directories changed just before an index reads them carry no stamp; these have aged
        // past that, so the directories a change leaves alone are answered by their stamps.
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        for (size_t i = 0; i < std::size(changes); ++i) {
            const auto& change = changes[i];
            const support::TempTree& tree = *trees[i];
            SCOPED_TRACE(std::string(provider) + ": " + change.label);
            support::TempTree cache;
            // An index that follows changes would see the new entries as well: this one does not.
            scantest::LoadedProvider loaded = scantest::loadProvider(
                provider,
                {{"cacheDirectory", cache.root()}, {"followChanges", "off"}, {"hostLifetime", "long"}});
            const scantest::Answer indexed =
                scantest::run(*loaded.provider, everything(tree.path("scan"), 3600));
            ASSERT_EQ(indexed.code, 0);
            ASSERT_EQ(indexed.records.size(), 5u);

            ASSERT_EQ(support::runCommand("cd " + scantest::shellQuote(tree.root()) + " && " + change.change),
                      0);
            scantest::LoadedProvider standard = scantest::loadProvider("provider_standard");
            const scantest::Answer now = scantest::run(*standard.provider, everything(tree.path("scan"), 0));
            const scantest::Answer answered =
                scantest::run(*loaded.provider, everything(tree.path("scan"), 3600));
            EXPECT_EQ(answered.code, 0);
            EXPECT_EQ(answered.records, knownNow(now, indexed));
        }
    }
}

} // namespace
