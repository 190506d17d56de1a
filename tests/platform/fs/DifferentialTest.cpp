// The scanner against GNU find: for every provider, pattern and include/exclude combination the
// records must be exactly the non-directory entries that find lists, with the same type, size,
// inode and modification time.
#include "ScanTestSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using scantest::PathFlag;
using scantest::Record;
using scantest::shellQuote;

// Names that trip quoting, globbing and decoding, links of every kind, an empty directory.
std::vector<std::string> weirdTree() {
    // In this list = gives a file's content, -> a link's target, and a closing slash makes an
    // empty directory.
    return {"a/b/c/d/file.txt=x",
            "a/b/x.so=12345",
            "a/y.so",
            "a/b/c/.hidden",
            "a/README",
            "with blank/file one.txt",
            "with blank/sub dir/two words",
            "q\"uote",
            "it's",
            "back\\slash",
            "[br]acket",
            "star*name",
            "what?",
            "-leading",
            "new\nline",
            "caf\xc3\xa9",
            "\xff\xfe.bin",
            "dir\xe9/inner.so",
            "links/to-file -> ../a/y.so",
            "links/to-dir -> ../a",
            "links/dangling -> ../nowhere",
            "links/loop1 -> loop2",
            "links/loop2 -> loop1",
            "empty/"};
}

struct Pattern {
    std::wstring query; // as the query text carries it, before quoting
    std::string find;   // the same for find -name
};

// U+DCFF and U+DCFE stand for the raw bytes 0xFF and 0xFE.
const std::vector<Pattern>& patterns() {
    static const std::vector<Pattern> table = {
        {L"*", "*"},
        {L"*.so", "*.so"},
        {L"file*", "file*"},
        {L"*i*", "*i*"},
        {L"?", "?"},
        {L"?????", "?????"},
        {L"[!a-m]*", "[!a-m]*"},
        {L"[^a-m]*", "[^a-m]*"},
        {L"*[[]*", "*[[]*"},
        {L"[[:upper:]]*", "[[:upper:]]*"},
        {L"*.[st][ox]*", "*.[st][ox]*"},
        {L"q\"uote", "q\"uote"},
        {L"back\\slash", "back\\\\slash"},
        {L"star[*]name", "star[*]name"},
        {L"what[?]", "what[?]"},
        {L"it's", "it's"},
        {L"-leading", "-leading"},
        {L"new?line", "new?line"},
        {L"caf??", "caf??"},
        {L"\xDCFF*", "\xff*"},
        {L"*\xDCFE.bin", "*\xfe.bin"},
        {L"file one.txt", "file one.txt"},
        {L"[br]acket", "[br]acket"},
        {L"[", "["},
        {L"nothing-like-this", "nothing-like-this"},
    };
    return table;
}

struct Combination {
    const char* label;
    std::vector<PathFlag> includes; // relative to the tree; "" is the root
    std::vector<PathFlag> excludes;
    std::string findStart;       // find's start points and pruning, relative likewise
    std::string hiddenDirectory; // files directly in it are dropped from find's answer
};

// Overlapping roots have a single start point for find, so a file reached through two or three
// includes must be reported once. The flat exclude of a/b drops a/b/x.so but keeps
// a/b/c/d/file.txt; find lists both, and the first is taken out afterwards through
// hiddenDirectory.
std::vector<Combination> combinations() {
    return {
        {"root", {{"", true}}, {}, "{}", ""},
        {"root, not recursive", {{"", false}}, {}, "{} -maxdepth 1", ""},
        {"two subtrees", {{"a", true}, {"with blank", true}}, {}, "{}/a {}/'with blank'", ""},
        {"overlapping roots", {{"", true}, {"a", true}, {"a/b", false}}, {}, "{}", ""},
        {"recursive exclude", {{"", true}}, {{"a/b", true}}, "{} -path {}/a/b -prune -o", ""},
        {"flat exclude", {{"", true}}, {{"a/b", false}}, "{}", "a/b/"},
        {"links only", {{"links", true}}, {}, "{}/links", ""},
        {"untidy path", {{"/a//b/./", true}}, {}, "{}/a/b", ""},
    };
}

// Puts the quoted root in place of each {}. The shell joins adjacent quoted and plain parts, so
// {}/'with blank' becomes one word. At the last character compare sees fewer than two characters
// and simply does not match.
std::string substituteRoot(const std::string& text, const std::string& root) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "{}") == 0) {
            out += shellQuote(root);
            ++i;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// The tree and the cache directory are made once and shared by the tests of all providers, so a
// caching provider may meet an index that an earlier test left. A test that needs other files has
// to build its own tree.
class DifferentialTest : public ::testing::TestWithParam<std::string> {
protected:
    static void SetUpTestSuite() {
        // The fifo is added apart from the list: it is neither a directory nor a regular file, yet
        // find lists it and the scanner has to as well.
        s_Tree = new support::TempTree(weirdTree());
        ::mkfifo(s_Tree->path("a/fifo").c_str(), 0644);
        ::chmod(s_Tree->root().c_str(), 0755);
        // A tree of its own, so that index files do not turn up among the scanned ones.
        s_Cache = new support::TempTree;
    }
    static void TearDownTestSuite() {
        delete s_Tree;
        delete s_Cache;
        s_Tree = nullptr;
        s_Cache = nullptr;
    }

    // The provider named by the parameter, e.g. "provider_cache/threads=1".
    scantest::LoadedProvider provider() const {
        // For provider_cache/threads=3 the slash is at 14, so the name is provider_cache and
        // threads is set to 3. Without a slash, substr with npos keeps the whole text as the name
        // and only the cache directory is set.
        const std::string& parameter = GetParam();
        const size_t slash = parameter.find('/');
        std::map<std::string, std::string> settings{{"cacheDirectory", s_Cache->path("index")}};
        if (slash != std::string::npos) {
            const std::string setting = parameter.substr(slash + 1);
            const size_t equals = setting.find('=');
            settings[setting.substr(0, equals)] = setting.substr(equals + 1);
        }
        return scantest::loadProvider(parameter.substr(0, slash), settings);
    }

    static support::TempTree* s_Tree;
    static support::TempTree* s_Cache;
};

support::TempTree* DifferentialTest::s_Tree = nullptr;
support::TempTree* DifferentialTest::s_Cache = nullptr;

// findPrefix sets the locale of the find command and has to agree with this process's own, because
// ? and brackets match characters of that locale.
void expectSameAsFind(FsProvider& provider, const std::string& root, const std::vector<Pattern>& table,
                      const std::string& findPrefix) {
    for (const Combination& combination : combinations()) {
        scantest::Scan scan;
        // The empty path is the root itself, and a path that brings its own slash gets no second
        // one, so /a//b/./ reaches the provider as untidy as it is written.
        for (const PathFlag& include : combination.includes)
            scan.includes.push_back(
                {root + (include.path.empty() || include.path[0] == '/' ? "" : "/") + include.path,
                 include.recursive});
        for (const PathFlag& exclude : combination.excludes)
            scan.excludes.push_back({root + "/" + exclude.path, exclude.recursive});
        for (const Pattern& pattern : table) {
            SCOPED_TRACE(std::string(combination.label) + ", pattern " + pattern.find);
            scan.query = scantest::nameQuery(pattern.query);
            const scantest::Answer answer = scantest::run(provider, scan);
            ASSERT_EQ(answer.code, 0);
            std::vector<Record> expected = scantest::findRecords(substituteRoot(combination.findStart, root) +
                                                                     " -name " + shellQuote(pattern.find),
                                                                 findPrefix);
            if (!combination.hiddenDirectory.empty()) {
                // A record's directory ends in a slash, hence the one in a/b/; the exact
                // comparison leaves a/b/c/ alone.
                const std::string hidden = root + "/" + combination.hiddenDirectory;
                expected.erase(
                    std::remove_if(expected.begin(), expected.end(),
                                   [&](const Record& record) { return record.directory == hidden; }),
                    expected.end());
            }
            EXPECT_EQ(answer.records, expected);
        }
    }
}

} // namespace

TEST_P(DifferentialTest, MatchesFindForEveryPatternAndScope) {
    scantest::LoadedProvider loaded = provider();
    ASSERT_TRUE(loaded.provider);
    // Without this, a find command that fails and a scanner that finds nothing would agree on
    // empty lists.
    ASSERT_FALSE(scantest::findRecords(shellQuote(s_Tree->root()) + " -name '*'").empty());
    expectSameAsFind(*loaded.provider, s_Tree->root(), patterns(), "LC_ALL=C");
}

// In a UTF-8 locale "?" is one character, a multibyte one included; a byte that does not decode
// is one character as well.
TEST_P(DifferentialTest, MatchesFindInUtf8Locale) {
    if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr)
        GTEST_SKIP() << "no C.UTF-8 locale";
    const std::vector<Pattern> table = {
        {L"caf?", "caf?"},    {L"caf\u00e9", "caf\xc3\xa9"}, {L"??.bin", "??.bin"},
        {L"dir?", "dir?"},    {L"*\u00e9", "*\xc3\xa9"},     {L"[a-z]a[e-\u00ff]", "[a-z]a[e-\xc3\xbf]"},
        {L"\xDCFF*", "\xff*"}};
    scantest::LoadedProvider loaded = provider();
    ASSERT_TRUE(loaded.provider);
    expectSameAsFind(*loaded.provider, s_Tree->root(), table, "LC_ALL=C.UTF-8");
    // An ASSERT inside expectSameAsFind leaves only that function, so the locale is still restored
    // here.
    std::setlocale(LC_ALL, "C");
}

// Deeper than PATH_MAX: opened relative to the parent, never by the whole path.
TEST_P(DifferentialTest, FindsFilesBelowPathMax) {
    support::TempTree tree;
    int fd = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    const std::string name(200, 'd');
    // Each level adds 201 characters, so the deepest file lies more than 6000 characters down,
    // beyond Linux's limit of 4096. The walk goes from descriptor to descriptor: a child is opened
    // before its parent is closed.
    for (int level = 0; level < 30; ++level) {
        ASSERT_EQ(::mkdirat(fd, name.c_str(), 0755), 0);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
        // Levels 9, 19 and 29 each get a file, three in all.
        if (level % 10 == 9)
            ::close(::openat(fd, ("deep" + std::to_string(level)).c_str(), O_CREAT | O_WRONLY, 0644));
    }
    ::close(fd);
    scantest::LoadedProvider loaded = provider();
    scantest::Scan scan;
    scan.includes.push_back({tree.root(), true});
    scan.query = L"[FILENAME]==\"deep*\"";
    const scantest::Answer answer = scantest::run(*loaded.provider, scan);
    EXPECT_EQ(answer.code, 0);
    // A fixed count, since find and the scanner could otherwise miss the same file unnoticed.
    EXPECT_EQ(answer.records.size(), 3u);
    EXPECT_EQ(answer.records, scantest::findRecords(shellQuote(tree.root()) + " -name 'deep*'"));
}

INSTANTIATE_TEST_SUITE_P(Providers, DifferentialTest,
                         ::testing::Values("provider_standard/threads=1", "provider_standard/threads=4",
                                           "provider_cache/threads=3", "provider_remote_cache/threads=2"),
                         [](const ::testing::TestParamInfo<std::string>& parameter) {
                             std::string name;
                             // Test names allow letters, digits and underscores, so
                             // provider_cache/threads=3 becomes provider_cache_threads_3. The cast
                             // keeps negative values away from isalnum.
                             for (const char c : parameter.param)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             return name;
                         });
