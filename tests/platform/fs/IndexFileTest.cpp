// Index files: every byte of the header is under the checksum, and a build time after now (the
// clock was set back, or a lie) makes the index stale. The arrays are not checked at load: what
// they hold cannot make a search crash or run on, nor can a file that shrinks under its mapping.
#include "index/IndexFile.h"
#include "fs/FsConfig.h"
#include "index/PackedNames.h"
#include "index/PackedRecords.h"
#include "live/PrivateMounts.h"
#include "mount/MountNamespace.h"
#include "prepared/IndexBuild.h"
#include "prepared/PreparedQuery.h"
#include "prepared/ScannerSettings.h"

#include "base/UniqueFd.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <unistd.h>

namespace {

// An index of the whole tree at `root`.
std::shared_ptr<const fsscan::Index> indexOf(const std::string& root, fsscan::PreparedQuery& prepared) {
    // Preparing fills the caller's query, whose scope later tests compare keys with. A query that
    // cannot be prepared gives a null index, so callers assert on the result before using it. The
    // path is widened one byte to one wide character, which is right for ASCII paths.
    FsQuery query;
    query.addIncludePath(std::wstring(root.begin(), root.end()).c_str(), true);
    query.setQuery(L"[FILENAME]==\"*\"");
    if (!prepared.prepare(query))
        return nullptr;
    return fsscan::buildIndex(prepared, 1, fsscan::Deadline()).index;
}

// The same arrays and key with another build time.
std::shared_ptr<const fsscan::Index> rebuiltAt(const std::shared_ptr<const fsscan::Index>& index,
                                               int64_t wallMilliseconds) {
    // The other parts of the time stay those of this moment; only the wall clock, which the tests
    // compare after a load, is set by the caller.
    fsscan::IndexTime time = fsscan::IndexTime::now();
    time.wallMilliseconds = wallMilliseconds;
    // The view holds pointers to the first index's arrays, not copies, so the shared pointer to
    // that index is handed over together with the view.
    return std::make_shared<const fsscan::Index>(index->view(), index->key(), time, index);
}

// Each match's path, and "@" after a link's: a file keeps the types apart from the names.
class PathSink : public fsscan::IndexMatchSink {
public:
    // The directory and the name arrive as views, so they are joined into a string of the sink's
    // own that lasts after the call. A link "one" in "/t/a/" is kept as "/t/a/one@", so a type
    // lost or changed on the way through a file shows up as another path.
    bool onMatch(std::string_view directory, std::string_view name,
                 const fsscan::IndexMatchFacts& facts) override {
        paths.push_back(std::string(directory) + std::string(name) +
                        (facts.type == fsscan::EntryType::SymbolicLink ? "@" : ""));
        return true;
    }
    // Callers compare whole lists, so the order of the matches counts as well as their text.
    std::vector<std::string> paths;
};

// The paths some names have in `index`, by each way a search may take: through the buckets, over
// every file, down the tree from the root or below it.
std::vector<std::string> searchAllWays(const fsscan::Index& index, const std::string& root) {
    // Nine searches, three patterns by three ways, append to one list. Two indexes agree only if
    // each search gives the same matches in the same order.
    std::vector<std::string> found;
    // An exact name, every name and a prefix.
    for (const wchar_t* pattern : {L"one", L"*", L"o*"}) {
        // Way 0 searches the whole root without its "b", way 1 the root directory alone, way 2
        // everything below "a". In the fixture's tree, "one" gives a/one and a/c/one by ways 0 and
        // 2 and nothing by way 1, while "*" by way 1 gives only the root's own file "two".
        for (const int way : {0, 1, 2}) {
            FsQuery query;
            const std::string from = way == 2 ? root + "/a" : root;
            query.addIncludePath(std::wstring(from.begin(), from.end()).c_str(), way != 1);
            if (way == 0)
                query.addExcludePath(std::wstring(from.begin(), from.end()).append(L"/b").c_str(), true);
            query.setQuery((std::wstring(L"[FILENAME]==\"") + pattern + L"\"").c_str());
            fsscan::PreparedQuery prepared;
            // An ASSERT returns from a void function only, so a function with a result has to use
            // EXPECT here.
            EXPECT_TRUE(prepared.prepare(query));
            PathSink sink;
            // The scope is that of this query, not the one the index was built for: the index
            // covers the whole tree and the search narrows it.
            index.search(prepared.compiled.names, prepared.scope, fsscan::Deadline(), sink, 2);
            found.insert(found.end(), sink.paths.begin(), sink.paths.end());
        }
    }
    return found;
}

// Binary mode keeps every byte as stored. A file that cannot be opened reads as an empty string,
// so the tests check the size or search the content before they rely on it.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The old content is dropped, so the file ends up exactly as long as the bytes given. The
// temporary stream is flushed and closed at the end of the statement, and a load right after it
// sees the whole file.
void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Builds one index of a small tree and moves it through a single file: save() replaces that file,
// load() reads it back, and tests change its bytes in between with readFile() and writeFile(). The
// index may be null if the tree could not be indexed, which a constructor cannot assert, so each
// test checks it first.
class IndexFileFormat : public ::testing::Test {
protected:
    // Six directories, b/e empty among them, and five files, with names that recur in several
    // places. The index file lies beside "tree", not in it, so writing it changes nothing that the
    // index describes.
    IndexFileFormat()
        : m_Tree({"tree/a/one", "tree/a/c/one", "tree/a/c/d/two", "tree/b/one", "tree/b/e/", "tree/two"}),
          m_File(m_Tree.path("index")) {
        m_Index = indexOf(m_Tree.path("tree"), m_Prepared);
    }

    // The descriptor is closed on return while the index lives on, which works because a mapping
    // outlasts the descriptor it was made from. A refused file gives null, with the reason in the
    // argument.
    std::shared_ptr<const fsscan::Index> load(std::string& problem) const {
        const base::UniqueFd fd(::open(m_File.c_str(), O_RDONLY));
        return fsscan::loadIndexFile(fd.get(), problem);
    }

    bool save(const fsscan::Index& index, std::string& problem) const {
        // Truncating first keeps the tail of a longer index saved earlier from staying behind the
        // new one.
        const base::UniqueFd fd(::open(m_File.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
        return fsscan::writeIndexFile(index, fd.get(), fsscan::Deadline(), problem);
    }

    // The tree must be declared before the file's path: members are initialized in the order of
    // declaration, and the path is made from the tree.
    support::TempTree m_Tree;
    std::string m_File;
    // Enough directories and files that damage reaches each kind of number.
    fsscan::PreparedQuery m_Prepared;
    std::shared_ptr<const fsscan::Index> m_Index;
};

TEST_F(IndexFileFormat, ABuildTimeAfterNowIsStaleAndAnEarlierOneAgesFromIt) {
    ASSERT_TRUE(m_Index);
    // The clock is read once, before anything is saved, so both build times are fixed distances
    // from the same moment.
    const int64_t now = fsscan::IndexTime::now().wallMilliseconds;
    std::string problem;
    // An hour ahead is far enough that a slow run cannot catch up with the build time before the
    // file is loaded.
    ASSERT_TRUE(save(*rebuiltAt(m_Index, now + 3600 * 1000), problem)) << problem;
    EXPECT_FALSE(load(problem));
    EXPECT_EQ(problem, "built after now (the clock was set back)");

    ASSERT_TRUE(save(*rebuiltAt(m_Index, now - 5000), problem)) << problem;
    const auto loaded = load(problem);
    ASSERT_TRUE(loaded) << problem;
    // The wall clock goes through the file to the exact millisecond.
    EXPECT_EQ(loaded->builtAt().wallMilliseconds, now - 5000);
    // The age counts from the stored build time, not from the load: at least the 5 seconds set
    // above, and more by however long the test took. The upper bound leaves a slow machine 55
    // seconds.
    EXPECT_GE(loaded->ageMilliseconds(), 5000);
    EXPECT_LT(loaded->ageMilliseconds(), 60000);
}

// A flipped bit anywhere in the header, the build time included, is noticed.
TEST_F(IndexFileFormat, EveryHeaderBitIsChecked) {
    ASSERT_TRUE(m_Index);
    std::string problem;
    ASSERT_TRUE(save(*m_Index, problem)) << problem;
    // Each damaged file is made from this copy, so just one bit differs from a file known to load.
    const std::string good = readFile(m_File);
    ASSERT_GT(good.size(), fsscan::kIndexFileHeaderSize);
    // Loading the whole file first shows that a refusal below comes from the flipped bit and not
    // from the file as written.
    ASSERT_TRUE(load(problem)) << problem;
    // The lowest and the highest bit of each byte stand for all eight; trying them through a real
    // file costs two loads for each byte of the header.
    for (size_t at = 0; at < fsscan::kIndexFileHeaderSize; ++at)
        for (const unsigned char bit : {0x01, 0x80}) {
            std::string bad = good;
            bad[at] = static_cast<char>(bad[at] ^ bit);
            writeFile(m_File, bad);
            EXPECT_FALSE(load(problem)) << "byte " << at << " bit " << int{bit};
        }
}

} // namespace

namespace {

// The key text names the scope an index file was built for; any path bytes survive it.
TEST(IndexKeyText, SurvivesAnyPathBytes) {
    fsscan::IndexKey key;
    // The paths imitate the text format itself: a line break, a complete line of another kind, and
    // a number with a colon. A parser that split at line breaks would read the third as a root
    // followed by a pruned path.
    for (const std::string& path : {std::string("/plain/"), std::string("/new\nline/"),
                                    std::string("/x/\nprune 3:/y/\n"), std::string("/12:/")}) {
        fsscan::ScanRoot root;
        root.path = path;
        // The flag follows the length so that the roots differ: "/plain/" has 7 bytes and is not
        // recursive, "/new\nline/" has 10 and is.
        root.recursive = path.size() % 2 == 0;
        root.reach = path.size() % 3 == 0 ? fsscan::RootReach::LocalOnly : fsscan::RootReach::Everything;
        key.roots.push_back(root);
    }
    key.pruned = {"/plain/a\n/", "/plain/b/"};
    // This value holds line breaks of its own, so it too can only be read back if its extent is
    // known beforehand.
    key.fileSystems = "include:\nexclude:tmpfs\nautomount:32";
    key.mountNamespace = "mnt 4:4026531841";
    const std::optional<fsscan::IndexKey> parsed = fsscan::IndexKey::parse(key.text());
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->text(), key.text());
    // Equal texts alone would not reveal a field that text() leaves out, so the fields are
    // compared as well. The sizes must agree before the loop may index both lists.
    ASSERT_EQ(parsed->roots.size(), key.roots.size());
    for (size_t i = 0; i < key.roots.size(); ++i) {
        EXPECT_EQ(parsed->roots[i].path, key.roots[i].path);
        EXPECT_EQ(parsed->roots[i].recursive, key.roots[i].recursive);
        EXPECT_EQ(parsed->roots[i].reach, key.roots[i].reach);
    }
    EXPECT_EQ(parsed->pruned, key.pruned);
    EXPECT_EQ(parsed->fileSystems, key.fileSystems);
    EXPECT_EQ(parsed->mountNamespace, key.mountNamespace);
    const std::string text = key.text();
    // The namespace comes last in the text, so searching from the end finds its line even if a
    // path contained the same letters.
    const std::string withoutNamespace = text.substr(0, text.rfind("ns "));
    // Parsing must use up the text to its last byte and find every part: a byte missing, a byte
    // too many or no namespace refuses the whole key rather than giving one with gaps.
    for (const std::string& bad : {text.substr(0, text.size() - 1), text + "x", withoutNamespace,
                                   std::string("root+ all 99:/a/\n"), std::string("")})
        EXPECT_FALSE(fsscan::IndexKey::parse(bad)) << bad;
}

// A path names other directories in another mount namespace, so a key made in one covers nothing
// of another, either way round. Where the namespace cannot be read (no /proc), the key stands for
// its own process alone: it still covers that process's queries, and no other process shares it.
class IndexKeyNamespace : public ::testing::Test {
protected:
    // Skipping or failing in SetUp keeps the test body from running, so the tests may take a
    // prepared query for granted.
    void SetUp() override {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to make a mount namespace";
        FsQuery query;
        query.addIncludePath(std::wstring(m_Tree.root().begin(), m_Tree.root().end()).c_str(), true);
        query.setQuery(L"[FILENAME]==\"*\"");
        ASSERT_TRUE(m_Prepared.prepare(query));
    }

    support::TempTree m_Tree;
    // Prepared once, outside any private namespace. Keys made from it in two namespaces share the
    // same scope and can differ only by the namespace.
    fsscan::PreparedQuery m_Prepared;
};

TEST_F(IndexKeyNamespace, KeysOfTwoNamespacesCoverNothingOfEachOther) {
    const fsscan::IndexKey here = fsscan::IndexKey::of(m_Prepared.scope);
    ASSERT_TRUE(here.covers(m_Prepared.scope));
    EXPECT_TRUE(here.shareable());
    // What the function returns comes back as a string, so the other namespace's key travels as
    // text behind a one-line verdict and is parsed again here.
    const std::string there = livetest::inPrivateNamespace([&] {
        return std::string(here.covers(m_Prepared.scope) ? "covered" : "not covered") + "\n" +
               fsscan::IndexKey::of(m_Prepared.scope).text();
    });
    // Only the first line break separates the verdict; the key text after it has line breaks of
    // its own.
    const size_t line = there.find('\n');
    EXPECT_EQ(there.substr(0, line), "not covered") << there;
    const std::optional<fsscan::IndexKey> theirs = fsscan::IndexKey::parse(there.substr(line + 1));
    ASSERT_TRUE(theirs) << there;
    EXPECT_TRUE(theirs->shareable());
    EXPECT_NE(theirs->mountNamespace, here.mountNamespace);
    // Coverage is tried in each direction, against the scope and between the two keys, since a
    // check on one side only would let an index of the other namespace answer.
    EXPECT_FALSE(theirs->covers(m_Prepared.scope));
    EXPECT_FALSE(here.covers(*theirs));
    EXPECT_FALSE(theirs->covers(here));
}

TEST_F(IndexKeyNamespace, WithoutProcTheKeyIsThisProcesssAlone) {
    const std::string answer = livetest::inPrivateNamespace([&] {
        // An empty file system over /proc hides the namespace's identity. It is mounted in the
        // private namespace, so the rest of the system keeps its /proc.
        if (::mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0)
            return std::string("cannot hide /proc: ") + std::strerror(errno);
        // Two keys made one after the other in one process must agree, or the process could not
        // use an index it built itself.
        const fsscan::IndexKey first = fsscan::IndexKey::of(m_Prepared.scope);
        const fsscan::IndexKey again = fsscan::IndexKey::of(m_Prepared.scope);
        const std::string forked =
            livetest::inPrivateNamespace([] { return fsscan::mountNamespaceIdentity(); });
        return std::string(first.shareable() ? "shared " : "own ") +
               (first.covers(m_Prepared.scope) && first.covers(again) ? "covers " : "misses ") +
               (forked != first.mountNamespace && forked.rfind("process ", 0) == 0 ? "forked apart"
                                                                                   : "forked: " + forked);
    });
    EXPECT_EQ(answer, "own covers forked apart");
}

// A configuration that answers one key of the section "fscanner" and returns the caller's default
// for the others, so a test changes a single setting. The default must not be null, because it is
// turned into a std::string.
class OneKeyConfig : public FsConfig {
public:
    OneKeyConfig(std::string key, std::string value) : m_Key(std::move(key)), m_Value(std::move(value)) {}
    std::string getValue(const char* section, const char* key, const char* defaultValue) const override {
        return std::string(section) == "fscanner" && m_Key == key ? m_Value : defaultValue;
    }

private:
    std::string m_Key;
    std::string m_Value;
};

TEST(ScannerSettings, CacheMaxBytesTakesBytesOrKMG) {
    // 268435456 bytes, the value used when the text cannot be read as a size.
    const uint64_t fallback = uint64_t{256} << 20;
    // The suffixes are powers of 1024, so "64K" is 65536, and zero is a value of its own, not a
    // missing one. An unknown suffix, a sign, a space or a suffix without digits gives the
    // fallback. So do sizes beyond 64 bits: 17179869184G is 2^34 times 2^30, exactly 2^64, which
    // would wrap to zero if the product went unchecked.
    const struct {
        const char* text;
        uint64_t bytes;
    } cases[] = {
        {"0", 0},
        {"1000", 1000},
        {"64K", 64u << 10},
        {"3M", 3u << 20},
        {"2G", 2ull << 30},
        {"12X", fallback},
        {"-1", fallback},
        {"1 M", fallback},
        {"M", fallback},
        {"99999999999999999999", fallback},
        {"17179869184G", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const OneKeyConfig config("cacheMaxBytes", c.text);
        EXPECT_EQ(fsscan::ScannerSettings::read(&config).cacheMaxBytes, c.bytes);
    }
    // Without any configuration the fallback applies too.
    EXPECT_EQ(fsscan::ScannerSettings::read(nullptr).cacheMaxBytes, fallback);
}

// Watches are shared with every program of the user: a count, or a share of the user's limit.
TEST(ScannerSettings, MaxWatchesTakesACountOrAShareOfTheUsersLimit) {
    // The limit belongs to the machine the test runs on, so the expected values are worked out
    // from it and not written down.
    const size_t limit = fsscan::ScannerSettings::userWatchLimit();
    const size_t fallback = limit / 2;
    // With a limit of 8192, "10%" gives 819, rounded down, and the fallback is 4096. A share above
    // 100 percent is not cut to the limit but refused like any malformed text.
    const struct {
        const char* text;
        size_t watches;
    } cases[] = {
        {"0", 0},         {"5", 5},          {"100%", limit},    {"10%", limit / 10}, {"101%", fallback},
        {"-3", fallback}, {"5 %", fallback}, {"half", fallback}, {"", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const OneKeyConfig config("maxWatches", c.text);
        EXPECT_EQ(fsscan::ScannerSettings::read(&config).maxWatches, c.watches);
    }
    EXPECT_EQ(fsscan::ScannerSettings::read(nullptr).maxWatches, fallback);
}

// What the arrays hold is checked where a search uses it: no damage after the header makes a
// search crash, loop or build a path that does not end.
TEST_F(IndexFileFormat, DamagedArraysNeverCrashOrHangASearch) {
    ASSERT_TRUE(m_Index);
    std::string problem;
    ASSERT_TRUE(save(*m_Index, problem)) << problem;
    const std::string good = readFile(m_File);
    const std::string root = m_Tree.path("tree");
    {
        const auto loaded = load(problem);
        ASSERT_TRUE(loaded) << problem;
        // The undamaged file has to answer like the index it came from; otherwise surviving the
        // damage below would say little.
        EXPECT_EQ(searchAllWays(*loaded, root), searchAllWays(*m_Index, root));
    }
    // The header, the key and the root's directory stay whole, so each damaged file loads.
    const size_t keyEnd = good.find('\0', fsscan::kIndexFileHeaderSize);
    // The key text holds no zero byte, so the first one after the header marks its end.
    ASSERT_NE(keyEnd, std::string::npos);
    // The end of the key is rounded up to a multiple of 8, where the directories begin: 205
    // becomes 208, and 208 stays 208. One directory record, the root's, is then stepped over.
    const size_t body = (keyEnd + 7) / 8 * 8 + sizeof(fsscan::IndexDirectory);
    // A fixed seed gives the same damage on every run, so a failing label and round can be
    // repeated.
    std::mt19937 random(20270102);
    const struct {
        const char* label;
        int fill;     // a byte for every byte, or -1: random bytes
        size_t every; // damage one byte in so many
    } damages[] = {
        {"all ones", 0xFF, 1},      {"all zeros", 0x00, 1},    {"random", -1, 1},
        {"a byte in seven", -1, 7}, {"ones in five", 0xFF, 5}, {"small numbers", 0x01, 4},
    };
    for (const auto& damage : damages)
        for (int round = 0; round < 20; ++round) {
            SCOPED_TRACE(std::string(damage.label) + " " + std::to_string(round));
            std::string bad = good;
            // The start is random within the first step, so the rounds hit different bytes: a step
            // of 7 may damage 3, 10, 17 and so on in one round and 5, 12, 19 in another. With a
            // step of 1 every byte from the body on is replaced.
            for (size_t at = body + random() % damage.every; at < bad.size(); at += damage.every)
                bad[at] = static_cast<char>(damage.fill < 0 ? random() : damage.fill);
            writeFile(m_File, bad);
            const auto loaded = load(problem);
            // The load must succeed despite the damage, or the search would never meet it.
            ASSERT_TRUE(loaded) << problem;
            // The answers are not compared, since damage may change them. Returning at all is what
            // is tested.
            searchAllWays(*loaded, root);
        }
}

// A tree of many directories, files and names, so that each kind of block of the file is cut
// many times, with links among the files and names that recur across directories: every way of
// searching answers from the file what it answers from the walk.
TEST(IndexFileBlocks, AWideTreeAnswersFromItsFileAsFromItsWalk) {
    std::vector<std::string> entries;
    // Even numbers go below "a" and odd ones below "b", so the ways that leave out "b" or start at
    // "a" each meet 60 of these directories.
    for (int d = 0; d < 120; ++d) {
        const std::string directory =
            (d % 2 == 0 ? "tree/a/" : "tree/b/") + std::string("dir-") + std::to_string(d) + "/";
        entries.push_back(directory);
        for (int f = 0; f < 13; ++f) {
            // Files 0, 4, 8 and 12 of each directory are called "one"; the others take one of 300
            // numbers, which come round again in later directories. Directory 2 gives its file 5
            // the number 2 * 13 + 5 = 31, and since file 5 is a link, searches report it as
            // "o-name-31-x@".
            const std::string name =
                f % 4 == 0 ? "one" : "o-name-" + std::to_string((d * 13 + f) % 300) + "-x";
            entries.push_back(directory + name + (f == 5 ? " -> one" : ""));
        }
        // Twelve directories, all with even numbers and so all below "a", get one more level.
        if (d % 10 == 0)
            entries.push_back(directory + "deeper/one");
    }
    // The only file directly in the root, without which the search of the root alone would compare
    // two empty answers.
    entries.push_back("tree/one");
    const support::TempTree tree(entries);
    fsscan::PreparedQuery prepared;
    const auto walked = indexOf(tree.path("tree"), prepared);
    ASSERT_TRUE(walked);
    // These bounds keep the test honest if the block sizes grow: with fewer blocks the tree would
    // no longer cross their boundaries often.
    ASSERT_GT(walked->view().directoryCount, 4 * fsscan::PackedRecords::kDirectoryBlock);
    ASSERT_GT(walked->view().fileCount, 4 * fsscan::PackedRecords::kFileBlock);
    const std::string file = tree.path("index");
    std::string problem;
    {
        const base::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
        ASSERT_TRUE(fsscan::writeIndexFile(*walked, fd.get(), fsscan::Deadline(), problem)) << problem;
    }
    const base::UniqueFd fd(::open(file.c_str(), O_RDONLY));
    const auto loaded = fsscan::loadIndexFile(fd.get(), problem);
    ASSERT_TRUE(loaded) << problem;
    ASSERT_GT(loaded->view().packedNames->blockCount(), 3u);
    {
        // An index loaded from a file holds its names and records packed, and the writer refuses
        // it with a reason.
        const base::UniqueFd again(::open(tree.path("again").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
        EXPECT_FALSE(fsscan::writeIndexFile(*loaded, again.get(), fsscan::Deadline(), problem));
        EXPECT_EQ(problem, "an index read from a file is not written again");
    }
    const std::vector<std::string> fromWalk = searchAllWays(*walked, tree.path("tree"));
    EXPECT_EQ(searchAllWays(*loaded, tree.path("tree")), fromWalk);
    // Two equal lists could both lack the links, so one link known from the tree is looked for by
    // name.
    EXPECT_NE(std::find(fromWalk.begin(), fromWalk.end(), tree.path("tree/a/dir-2/o-name-31-x@")),
              fromWalk.end());
    // Each directory with its path, stamp and whether it was read, in the order of the walk.
    auto directories = [](const fsscan::Index& index) {
        // Each directory becomes one line of text, so that two walks compare with a single check
        // and a failure shows which directory differs.
        std::vector<std::string> seen;
        index.forEachDirectory(
            0, [&](const std::string& path, const fsscan::DirectoryStamp& stamp, bool read) {
                seen.push_back(path + " " + std::to_string(stamp.inode) + " " +
                               std::to_string(stamp.changeNanos) + (read ? "" : " not read"));
                return true;
            });
        return seen;
    };
    const std::vector<std::string> walkedDirectories = directories(*walked);
    // Every directory is visited once, also the root.
    EXPECT_EQ(walkedDirectories.size(), walked->view().directoryCount);
    EXPECT_EQ(directories(*loaded), walkedDirectories);
    // The deepest level, the last directory and one high up.
    for (const std::string path : {"a/dir-10/deeper", "b/dir-119", "a"})
        EXPECT_TRUE(loaded->holdsWalkedDirectory(tree.path("tree/" + path) + "/")) << path;
    // Number 11 is odd and lies below "b", so the same name below "a" must not be taken for it.
    EXPECT_FALSE(loaded->holdsWalkedDirectory(tree.path("tree/a/dir-11") + "/"));
}

// A file made shorter under its mapping makes reads past its end fail (SIGBUS): zeros stand
// in for them and the search ends.
TEST_F(IndexFileFormat, AFileCutShortUnderItsMappingEndsNoProcess) {
    ASSERT_TRUE(m_Index);
    std::string problem;
    ASSERT_TRUE(save(*m_Index, problem)) << problem;
    const auto loaded = load(problem);
    ASSERT_TRUE(loaded) << problem;
    // Truncating by path shortens the very file that is mapped; replacing it with a new one would
    // leave the mapping whole.
    ASSERT_EQ(::truncate(m_File.c_str(), 0), 0);
    // Some answers may be missing now, so they are not compared; the process has to come through
    // the search alive.
    searchAllWays(*loaded, m_Tree.path("tree"));
    // A new load sees the short file from the start and refuses it, unlike the index that was
    // mapped before.
    const auto again = load(problem);
    EXPECT_FALSE(again);
    EXPECT_EQ(problem, "truncated");
}

// Packed names read back as they were given, whatever they share, however long, across many
// blocks; a block whose bytes were changed reads as no names, and no other block changes.
TEST(PackedNames, ReadBackAsGivenAndADamagedBlockReadsAsNone) {
    // The lengths lie on both sides of a limit: the name of 255 bytes is packed, those of 256 and
    // 5000 are kept plain. The rest try a repeated name, names that begin with another one, and
    // bytes that are not valid text.
    std::vector<std::string> given = {"",
                                      "a",
                                      "a",
                                      "ab",
                                      std::string(255, 'x'),
                                      std::string(256, 'y'),
                                      std::string(5000, 'z'),
                                      "\xff\xfe",
                                      "libc.so.6",
                                      "libc.so"};
    // The last number makes all 3000 names different, while the first repeats every 700, so names
    // that share a beginning are given far apart and have to be brought together by the packing.
    for (int i = 0; i < 3000; ++i)
        given.push_back("lib" + std::to_string(i % 700) + ".so." + std::to_string(i));
    // The views point into the strings, so the list must not change from here on.
    const std::vector<std::string_view> views(given.begin(), given.end());
    const fsscan::PackedNames::Layout layout = fsscan::PackedNames::pack(views);
    ASSERT_EQ(layout.offsets.size(), given.size());
    ASSERT_GT(layout.blockEnds.size(), 5u);
    std::string packed = layout.packed;
    // Reads every name from the bytes passed in, but with the block ends and checksums of the
    // original layout, so changed bytes meet the checksum of the unchanged ones.
    auto read = [&](const std::string& bytes) {
        const fsscan::PackedNames names(layout.plain, layout.blockEnds.data(), layout.checksums.data(),
                                        static_cast<uint32_t>(layout.blockEnds.size()), bytes);
        std::vector<std::string> back;
        for (size_t i = 0; i < given.size(); ++i)
            back.emplace_back(names.name(layout.offsets[i], given[i].size()));
        // A length that runs over the end of the block gives an empty name, not bytes of the next
        // block.
        EXPECT_EQ(names.name(layout.offsets[3], fsscan::PackedNames::kBlockSize), "") << "past its block";
        EXPECT_EQ(names.name(uint64_t{1} << 30, 1), "") << "a block past the last";
        return back;
    };
    EXPECT_EQ(read(packed), given);
    EXPECT_EQ(layout.offsets[1], layout.offsets[2]) << "a name is packed once";
    EXPECT_EQ(layout.entries[1], layout.entries[2]);
    EXPECT_EQ(layout.entries[5], fsscan::PackedNames::kNoName) << "a plain name has no entry";
    {
        // Each packed name is found by its text, reads back through its entry, and is visited
        // once, in order, by a reader of every name.
        const fsscan::PackedNames names(layout.plain, layout.blockEnds.data(), layout.checksums.data(),
                                        static_cast<uint32_t>(layout.blockEnds.size()), packed);
        std::vector<std::string> visited;
        for (uint32_t b = 0; b < names.blockCount(); ++b)
            names.forEachName(b, [&](uint32_t place, std::string_view name) {
                uint32_t offset = 0;
                uint32_t length = 0;
                // An entry number is the block in the high bits and the name's place within that
                // block in the low bits.
                EXPECT_TRUE(names.entryName((b << fsscan::PackedNames::kBlockBits) | place, offset, length));
                EXPECT_EQ(names.name(offset, length), name);
                visited.emplace_back(name);
            });
        // The order holds across block boundaries too. In a sorted list equal names would be
        // neighbours, so the next check is enough to show that none comes twice.
        EXPECT_TRUE(std::is_sorted(visited.begin(), visited.end()));
        EXPECT_EQ(std::adjacent_find(visited.begin(), visited.end()), visited.end());
        for (size_t i = 0; i < given.size(); ++i) {
            if (layout.entries[i] == fsscan::PackedNames::kNoName)
                continue;
            EXPECT_EQ(names.find(given[i]), layout.entries[i]) << i;
            uint32_t offset = 0;
            uint32_t length = 0;
            ASSERT_TRUE(names.entryName(layout.entries[i], offset, length)) << i;
            EXPECT_EQ(offset, layout.offsets[i]);
            EXPECT_EQ(length, given[i].size());
        }
        // Neither name was given: the first would lie among the "lib" names, the second after them
        // but before the name of high bytes, so both searches end inside the range and not past
        // it.
        EXPECT_EQ(names.find("lib699.so.9999"), fsscan::PackedNames::kNoName);
        EXPECT_EQ(names.find("zz"), fsscan::PackedNames::kNoName);
        EXPECT_EQ(visited.size(), std::set<std::string>(given.begin(), given.end()).size() - 2)
            << "two plain names";
    }

    const uint64_t damagedBlock = 2;
    // Block 2 begins where block 1 ends; one bit of its sixth byte is flipped.
    packed[layout.blockEnds[damagedBlock - 1] + 5] ^= 0x20;
    const std::vector<std::string> back = read(packed);
    for (size_t i = 0; i < given.size(); ++i) {
        // Offsets from kPlain on belong to plain names, which have no block and so stay readable.
        // Below that, the high bits of the offset are the block number.
        const bool inDamaged = layout.offsets[i] < fsscan::PackedNames::kPlain &&
                               layout.offsets[i] >> fsscan::PackedNames::kBlockBits == damagedBlock;
        EXPECT_EQ(back[i], inDamaged && !given[i].empty() ? "" : given[i]) << i;
    }
    const fsscan::PackedNames names(layout.plain, layout.blockEnds.data(), layout.checksums.data(),
                                    static_cast<uint32_t>(layout.blockEnds.size()), packed);
    size_t visited = 0;
    names.forEachName(damagedBlock, [&](uint32_t, std::string_view) { ++visited; });
    EXPECT_EQ(visited, 0u) << "a damaged block holds no names";
}

// Records read back from their blocks as they were given, whatever block each falls in; a file
// of each name is found through that name; a block cut short decodes to records that hold
// nothing, and leaves the other blocks as they were.
TEST(PackedRecords, ReadBackAsGivenAndADamagedBlockHoldsNothing) {
    // 150 different names, of which the first 600 uses go to files and the last 100 are shared out
    // among the directories. Each name thus belongs to exactly four files.
    std::vector<std::string> given;
    for (int i = 0; i < 700; ++i)
        given.push_back("name-" + std::to_string(i % 150));
    const std::vector<std::string_view> views(given.begin(), given.end());
    const fsscan::PackedNames::Layout names = fsscan::PackedNames::pack(views);
    const uint32_t directoryCount = 70;
    const uint32_t fileCount = 600;
    std::vector<fsscan::IndexDirectory> directories(directoryCount);
    std::vector<uint32_t> directoryNames(directoryCount);
    uint32_t firstFile = 0;
    for (uint32_t d = 0; d < directoryCount; ++d) {
        // The first 69 directories hold 544 files together, so the last one takes the remaining 56
        // and every file has a directory.
        const uint32_t files = d + 1 == directoryCount ? fileCount - firstFile : d % 17;
        // Each directory has up to three children, numbered level by level: those of d start at 3d
        // + 1. Directory 22 has 67, 68 and 69, whose parent (69 - 1) / 3 is 22 again; from 23 on
        // the first child would be 70 or more, so there are none.
        directories[d] = {d == 0 ? fsscan::kNoEntry : (d - 1) / 3,
                          names.offsets[600 + d % 100],
                          static_cast<uint32_t>(given[600 + d % 100].size()),
                          d * 3 + 1 < directoryCount ? d * 3 + 1 : 0,
                          d * 3 + 1 < directoryCount ? std::min(3u, directoryCount - d * 3 - 1) : 0,
                          firstFile,
                          files,
                          d % 5 == 0 ? fsscan::kDirectoryNotRead : 0,
                          fsscan::DirectoryStamp{d % 2 == 0 ? 64768u : 2049u, 5000000000ULL - d * 977,
                                                 -3600 + d, d * 999999u % 1000000000u, 0}};
        directoryNames[d] = directories[d].nameOffset;
        // The running total makes each directory's files follow the previous one's without a gap.
        firstFile += files;
    }
    std::vector<fsscan::IndexFile> files(fileCount);
    std::vector<uint32_t> fileEntries(fileCount);
    for (uint32_t f = 0; f < fileCount; ++f) {
        // Links win where both rules apply, as for file 319, which is 11 times 29.
        const auto type = f % 11 == 0 ? fsscan::EntryType::SymbolicLink
                                      : (f % 29 == 0 ? fsscan::EntryType::Other : fsscan::EntryType::Regular);
        files[f] = {names.offsets[f], static_cast<uint16_t>(given[f].size()), static_cast<uint8_t>(type),
                    static_cast<uint8_t>(given[f].back()), 0};
        fileEntries[f] = names.entries[f];
    }
    // Only the two arrays of records are set; the names and the counts of names in each block are
    // passed to pack() separately.
    fsscan::IndexView view;
    view.directories = directories.data();
    view.directoryCount = directoryCount;
    view.files = files.data();
    view.fileCount = fileCount;
    fsscan::PackedRecords::Layout layout;
    fsscan::PackedRecords::pack(view, directoryNames, fileEntries, names.blockCounts, layout);
    // The damage below is done to directory block 2 and file block 1, so there must be blocks on
    // both sides of them.
    ASSERT_GT(layout.directoryEnds.size(), 3u);
    ASSERT_GT(layout.fileEnds.size(), 2u);

    const fsscan::PackedNames packedNames(names.plain, names.blockEnds.data(), names.checksums.data(),
                                          static_cast<uint32_t>(names.blockEnds.size()), names.packed);
    // The first child counts only where there are children: for a directory without any, its
    // number means nothing and need not survive packing.
    auto same = [](const fsscan::IndexDirectory& a, const fsscan::IndexDirectory& b) {
        return a.parent == b.parent && a.nameOffset == b.nameOffset && a.nameLength == b.nameLength &&
               a.childCount == b.childCount && (a.childCount == 0 || a.firstChild == b.firstChild) &&
               a.firstFile == b.firstFile && a.fileCount == b.fileCount && a.flags == b.flags &&
               a.stamp.sameAs(b.stamp);
    };
    // Compares every record with what was packed, except in the blocks named as damaged, where
    // each must hold nothing. UINT32_MAX is no block's number, so passing it means that no block
    // is damaged.
    auto check = [&](const std::string& directoryBytes, const std::string& fileBytes,
                     uint32_t damagedDirectories, uint32_t damagedFiles) {
        const fsscan::PackedRecords::Parts parts{layout.directoryEnds.data(), directoryBytes,
                                                 layout.fileEnds.data(),      fileBytes,
                                                 layout.postingEnds.data(),   layout.postings};
        const fsscan::PackedRecords records(packedNames, directoryCount, fileCount, parts);
        for (uint32_t d = 0; d < directoryCount; ++d) {
            const bool damaged = d >> fsscan::PackedRecords::kDirectoryBlockBits == damagedDirectories;
            const fsscan::IndexDirectory& read = records.directory(d);
            EXPECT_EQ(same(read, directories[d]), !damaged) << d;
            if (damaged) {
                EXPECT_TRUE(read.parent == fsscan::kNoEntry && read.fileCount == 0 && read.childCount == 0 &&
                            read.flags == fsscan::kDirectoryNotRead)
                    << d;
            }
        }
        // A number one past the end gives a record without files instead of reading outside the
        // blocks.
        EXPECT_EQ(records.directory(directoryCount).fileCount, 0u) << "past the last";
        for (uint32_t f = 0; f < fileCount; ++f) {
            const bool damaged = f >> fsscan::PackedRecords::kFileBlockBits == damagedFiles;
            const fsscan::IndexFile& read = records.file(f);
            // The name is read through the packed names, so a wrong offset or length in a record
            // shows up as a wrong name.
            EXPECT_EQ(packedNames.name(read.nameOffset, read.nameLength), damaged ? "" : given[f]) << f;
            if (!damaged) {
                EXPECT_TRUE(read.type == files[f].type && read.lastByte == files[f].lastByte) << f;
            }
        }
        // Name 7 belongs to files 7, 157, 307 and 457. They must be found in that order, each with
        // its type.
        std::vector<fsscan::PackedRecords::NamedFile> named;
        records.filesNamed(names.entries[7], named);
        std::vector<uint32_t> expected;
        for (uint32_t f = 0; f < fileCount; ++f)
            if (given[f] == given[7])
                expected.push_back(f);
        ASSERT_EQ(named.size(), expected.size());
        for (size_t i = 0; i < named.size(); ++i)
            EXPECT_TRUE(named[i].file == expected[i] && named[i].type == files[expected[i]].type) << i;
        // The list still holds the four files, so a name that does not exist has to empty it, not
        // just add nothing.
        records.filesNamed(fsscan::PackedNames::kNoName, named);
        EXPECT_TRUE(named.empty());
    };
    check(layout.directories, layout.files, UINT32_MAX, UINT32_MAX);
    std::string directoryBytes = layout.directories;
    directoryBytes.resize(layout.directoryEnds[1] + 3); // block 2 cut short, later ones gone
    std::string fileBytes = layout.files;
    fileBytes[layout.fileEnds[0] + 1] = static_cast<char>(0xFF); // the entries of block 1 run on
    SCOPED_TRACE("damaged");
    const fsscan::PackedRecords::Parts cut{layout.directoryEnds.data(), directoryBytes,
                                           layout.fileEnds.data(),      fileBytes,
                                           layout.postingEnds.data(),   layout.postings};
    // The names and the lists of files by name are left whole, so what reads differently here
    // comes from the damaged records alone.
    const fsscan::PackedRecords records(packedNames, directoryCount, fileCount, cut);
    // Blocks 0 and 1 end before the cut and stay readable. Block 2 has three bytes left and the
    // later ones none, so every directory from there on differs from what was packed.
    for (uint32_t d = 0; d < directoryCount; ++d)
        EXPECT_EQ(same(records.directory(d), directories[d]), d < 2 * fsscan::PackedRecords::kDirectoryBlock)
            << d;
    for (uint32_t f = 0; f < fileCount; ++f) {
        const fsscan::IndexFile& read = records.file(f);
        // Only one block of files is lost: nothing was cut off, and each later block is found by
        // its own end, not by decoding the one before it.
        const bool damaged = f >> fsscan::PackedRecords::kFileBlockBits == 1;
        EXPECT_EQ(packedNames.name(read.nameOffset, read.nameLength), damaged ? "" : given[f]) << f;
    }
}

} // namespace
