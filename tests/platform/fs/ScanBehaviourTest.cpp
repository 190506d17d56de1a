// Behaviour of the providers beyond the differential test: refused queries, time limits,
// progress, the data age of the indexes and the trust in index files, permissions and mounts.
#include "ScanTestSupport.h"

#include "base/LosslessText.h"
#include "base/TextHash.h"
#include "fs/FsLoader.h"
#include "fs/FsProgress.h"
#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"
#include "fs/FsThreadPool.h"
#include "live/PrivateMounts.h"
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

using scantest::Answer;
using scantest::Scan;
using support::TraceCapture;

const char* const kProviders[] = {"provider_standard", "provider_cache", "provider_remote_cache"};

class ProgressLog : public FsProgressListener {
public:
    void onProgress(const FsProgress& progress) override {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Reports.push_back(progress);
    }
    std::vector<FsProgress> reports() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Reports;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<FsProgress> m_Reports;
};

// Installs a listener for one test.
class ProgressCapture {
public:
    ProgressCapture() : m_Log(std::make_shared<ProgressLog>()) { FsProgressMonitor::setListener(m_Log, 1); }
    ProgressCapture(const ProgressCapture&) = delete;
    ProgressCapture& operator=(const ProgressCapture&) = delete;
    ~ProgressCapture() { FsProgressMonitor::clearListener(); }
    std::vector<FsProgress> reports() const { return m_Log->reports(); }

private:
    std::shared_ptr<ProgressLog> m_Log;
};

Scan nameScan(const std::string& root, const std::wstring& pattern, int maxDataAge = 0) {
    Scan scan;
    scan.includes.push_back({root, true});
    scan.query = scantest::nameQuery(pattern);
    scan.maxDataAge = maxDataAge;
    return scan;
}

std::vector<std::string> names(const Answer& answer) {
    std::vector<std::string> out;
    for (const scantest::Record& record : answer.records)
        out.push_back(record.name);
    return out;
}

void makeManyFiles(const support::TempTree& tree, int directories, int filesEach) {
    for (int d = 0; d < directories; ++d) {
        const std::string directory = tree.path("d" + std::to_string(d));
        ::mkdir(directory.c_str(), 0755);
        for (int f = 0; f < filesEach; ++f)
            ::close(::open((directory + "/f" + std::to_string(f)).c_str(), O_CREAT | O_WRONLY, 0644));
    }
}

// A query of `text` over the tree at `root`, recursive.
FsQuery treeQuery(const std::string& root, const wchar_t* text = L"[FILENAME]==\"*\"") {
    FsQuery query;
    query.addIncludePath(base::bytesToWide(root).c_str(), true);
    query.setQuery(text);
    return query;
}

// Every name below `root`, walked by `provider` into `resultSet` for a caller that reads the
// answer in `shape`: the provider's answer code.
int walkEverything(FsProvider& provider, const std::string& root, FsResultSet_OnVector& resultSet,
                   const FsAnswerShape& shape = FsAnswerShape()) {
    FsQuery query = treeQuery(root);
    query.shapeAnswer(shape);
    return provider.runQuery(resultSet.getWriter(), query, 0, 0);
}

FsAnswerShape shapeOf(FsLinkSelection links, FsAnswerShape::Fields fields,
                      FsAnswerShape::Texts texts = FsAnswerShape::Texts::Records, bool eachTextOnce = false) {
    return FsAnswerShape{links, fields, texts, eachTextOnce};
}

TEST(ProviderLoading, KnowsThreeNames) {
    for (const char* name : kProviders)
        EXPECT_TRUE(scantest::loadProvider(name).provider) << name;
    for (const char* name : {"provider_monitor", "", "PROVIDER_STANDARD"})
        EXPECT_FALSE(scantest::loadProvider(name).provider) << name;
    EXPECT_EQ(FsLoader::loadFsProvider(nullptr, nullptr), nullptr);
}

// A text that does not parse fails with a message that says where and what was expected; no
// directory is read.
TEST(RefusedQuery, FailsWithPositionAndNeverWalks) {
    support::TempTree tree({"file"});
    for (const char* provider : kProviders) {
        SCOPED_TRACE(provider);
        TraceCapture trace;
        ProgressCapture progress;
        scantest::LoadedProvider loaded =
            scantest::loadProvider(provider, {{"cacheDirectory", tree.path("cache")}});
        Scan scan = nameScan(tree.root(), L"x");
        scan.query = L"[FILENAME]==\"x\" && ([SIZE]>)";
        const Answer answer = scantest::run(*loaded.provider, scan);
        EXPECT_EQ(answer.code, FS_QUERY_FAILED);
        EXPECT_TRUE(answer.records.empty());
        EXPECT_EQ(trace.texts(6, 1),
                  std::vector<std::wstring>{L"Query text does not parse at position 27: expected an "
                                            L"integer in [[FILENAME]==\"x\" && ([SIZE]>)]"});
        EXPECT_TRUE(progress.reports().empty());
    }
}

// Scope as a user means it, whichever provider answers, by a walk or from its index.
TEST(Scope, ExcludesAndDotDotMeanWhatTheyNameThroughLinks) {
    support::TempTree tree({"real/sub/f", "real/g", "h", "via -> real", "to-sub -> real/sub"});
    const std::string root = tree.root() + "/";
    struct Case {
        const char* label;
        Scan scan;
        std::vector<std::string> found; // directory + name
    };
    Scan excluded = nameScan(root + "via", L"*", 3600);
    excluded.excludes.push_back({root + "real/sub", true});
    const std::vector<Case> table = {
        {"exclude by its real path, root through a link", excluded, {root + "via/g"}},
        {"dot-dot after a link",
         nameScan(root + "to-sub/..", L"*", 3600),
         {root + "real/g", root + "real/sub/f"}},
    };
    for (const char* provider : kProviders) {
        for (const Case& row : table) {
            SCOPED_TRACE(std::string(provider) + ": " + row.label);
            scantest::LoadedProvider loaded =
                scantest::loadProvider(provider, {{"cacheDirectory", tree.path("cache")}});
            for (const char* run : {"first", "again"}) {
                SCOPED_TRACE(run);
                const Answer answer = scantest::run(*loaded.provider, row.scan);
                ASSERT_EQ(answer.code, FS_QUERY_OK);
                std::vector<std::string> found;
                for (const scantest::Record& record : answer.records)
                    found.push_back(record.directory + record.name);
                EXPECT_EQ(found, row.found);
            }
        }
    }
}

TEST(TimeLimit, ATinyLimitAnswersTimedOutAndALaterQueryStillWorks) {
    support::TempTree tree;
    makeManyFiles(tree, 400, 60);
    for (const char* provider : kProviders) {
        SCOPED_TRACE(provider);
        scantest::LoadedProvider loaded =
            scantest::loadProvider(provider, {{"threads", "1"}, {"cacheDirectory", tree.path("cache")}});
        Scan scan = nameScan(tree.root(), L"f1", 3600);
        scan.maxQueryTime = 1;
        EXPECT_EQ(scantest::run(*loaded.provider, scan).code, FS_QUERY_TIMED_OUT);
        scan.maxQueryTime = 0;
        const Answer answer = scantest::run(*loaded.provider, scan);
        EXPECT_EQ(answer.code, FS_QUERY_OK);
        EXPECT_EQ(answer.records.size(), 400u);
    }
}

TEST(Progress, ReportsWhileWalkingAndOnceFinished) {
    support::TempTree tree;
    makeManyFiles(tree, 50, 20);
    ProgressCapture progress;
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard");
    ASSERT_EQ(scantest::run(*loaded.provider, nameScan(tree.root(), L"*")).code, 0);
    const std::vector<FsProgress> reports = progress.reports();
    ASSERT_FALSE(reports.empty());
    const FsProgress& last = reports.back();
    EXPECT_TRUE(last.finished);
    EXPECT_EQ(last.directories, 51u);
    EXPECT_EQ(last.entries, 50u + 50u * 20u);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        EXPECT_FALSE(reports[i].finished);
        EXPECT_LE(reports[i].entries, last.entries);
    }
}

// A walk whose query reads no size, inode or time leaves the stat to the reader, which stats many
// records at a time on threads. Sizes come out right across those windows, and a reader of fields
// never gets an entry removed or turned into a directory after the walk.
TEST(ResultSet, StatsRecordsWhenTheirFieldsAreRead) {
    support::TempTree tree;
    for (int d = 0; d < 3; ++d) {
        ::mkdir(tree.path("d" + std::to_string(d)).c_str(), 0755);
        for (int f = 0; f < 400; ++f)
            tree.write("d" + std::to_string(d) + "/f" + std::to_string(f), std::string(f % 17, 'x'));
    }
    tree.write("d1/gone", "12345");
    tree.write("d2/dir-now", "12345");
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", "4"}});
    FsResultSet_OnVector resultSet;
    ASSERT_EQ(walkEverything(*loaded.provider, tree.root(), resultSet), FS_QUERY_OK);
    ASSERT_EQ(resultSet.size(), 1202u);
    ::unlink(tree.path("d1/gone").c_str());
    ::unlink(tree.path("d2/dir-now").c_str());
    ::mkdir(tree.path("d2/dir-now").c_str(), 0755);

    std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
    reader->reset();
    FsFileInfo record;
    size_t read = 0;
    while (reader->getNext(record)) {
        ++read;
        const std::wstring name = record.getName();
        const uint64_t size = record.getSize();
        ASSERT_EQ(name[0], L'f') << "left in: " << std::string(name.begin(), name.end());
        EXPECT_EQ(size, std::stoul(std::wstring(name, 1)) % 17);
        struct stat status {};
        ASSERT_EQ(::lstat(base::wideToBytes(std::wstring(record.getPath()) + name)->c_str(), &status), 0);
        EXPECT_EQ(record.getINode(), static_cast<uint32_t>(status.st_ino));
        EXPECT_EQ(record.getLastModifyTime(), static_cast<int32_t>(status.st_mtime));
    }
    EXPECT_EQ(read, 1200u);
}

// A reader told that no fields are read stats nothing ahead, yet it counts its records and a
// field read anyway still comes out right.
TEST(ResultSet, AReaderThatExpectsNoFieldsStillAnswersThemWhenAsked) {
    support::TempTree tree;
    for (int f = 0; f < 300; ++f)
        tree.write("f" + std::to_string(f), std::string(f % 13, 'x'));
    ASSERT_EQ(::symlink("f1", tree.path("link").c_str()), 0);
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", "2"}});
    FsResultSet_OnVector resultSet;
    ASSERT_EQ(walkEverything(*loaded.provider, tree.root(), resultSet,
                             shapeOf(FsLinkSelection::All, FsAnswerShape::Fields::NotRead)),
              FS_QUERY_OK);

    std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
    reader->reset();
    EXPECT_EQ(reader->recordCount(), 301u);
    FsFileInfo record;
    size_t files = 0;
    size_t links = 0;
    while (reader->getNext(record)) {
        const std::wstring name = record.getName();
        if (name == L"link") {
            ++links;
            EXPECT_NE(record.getAttr() & FS_ATTRIBUTE_LINK, 0u);
            continue;
        }
        ++files;
        EXPECT_EQ(record.getAttr() & FS_ATTRIBUTE_LINK, 0u);
        if (files % 50 == 0) {
            EXPECT_EQ(record.getSize(), std::stoul(std::wstring(name, 1)) % 13) << files;
        }
    }
    EXPECT_EQ(files, 300u);
    EXPECT_EQ(links, 1u);
}

// A caller that says it reads fields gets them as the walk stat'ed them: the reader stats nothing
// after the walk, so a file grown or removed since keeps its record and the walk's size.
TEST(ResultSet, AQueryThatExpectsFieldsHasThemFromTheWalk) {
    support::TempTree tree;
    for (int f = 0; f < 300; ++f)
        tree.write("d/f" + std::to_string(f), std::string(f % 11, 'x'));
    ASSERT_EQ(::symlink("f1", tree.path("d/link").c_str()), 0);
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", "3"}});
    FsResultSet_OnVector resultSet;
    ASSERT_EQ(walkEverything(*loaded.provider, tree.root(), resultSet,
                             shapeOf(FsLinkSelection::All, FsAnswerShape::Fields::Read)),
              FS_QUERY_OK);
    tree.write("d/f2", "grown well beyond");
    ::unlink(tree.path("d/f3").c_str());

    std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
    reader->reset();
    FsFileInfo record;
    size_t files = 0;
    while (reader->getNext(record)) {
        const std::wstring name = record.getName();
        if (name == L"link") {
            EXPECT_NE(record.getAttr() & FS_ATTRIBUTE_LINK, 0u);
            EXPECT_EQ(record.getSize(), 2u);
            continue;
        }
        ++files;
        EXPECT_EQ(record.getAttr() & FS_ATTRIBUTE_LINK, 0u);
        EXPECT_EQ(record.getSize(), std::stoul(std::wstring(name, 1)) % 11) << files;
    }
    EXPECT_EQ(files, 300u);
}

// A reader gives the records of the link bit of the shape it was handed, and says so; one that
// was handed none gives every record and leaves the selection to its caller.
TEST(ResultSet, SelectsRecordsByTheirLinkBit) {
    const struct {
        bool shaped;
        FsLinkSelection selection;
        size_t files;
        size_t links;
    } cases[] = {{true, FsLinkSelection::All, 20, 2},
                 {true, FsLinkSelection::NonLinks, 20, 0},
                 {true, FsLinkSelection::Links, 0, 2},
                 {false, FsLinkSelection::Links, 20, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.selection)) + (c.shaped ? "" : " not handed on"));
        FsResultSet_OnVector resultSet;
        FsResultSetWriter& writer = *resultSet.getWriter();
        if (c.shaped)
            writer.expectShape(shapeOf(c.selection, FsAnswerShape::Fields::NotRead));
        FsRecordFields file;
        FsRecordFields link;
        link.attr = FS_ATTRIBUTE_LINK;
        for (int f = 0; f < 20; ++f)
            writer.writeBytes("/d/", "f" + std::to_string(f), f == 10 ? link : file);
        writer.writeBytes("/d/", "link", link);
        writer.writeBytes("/d/", "file", file);
        std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
        reader->reset();
        EXPECT_EQ(reader->applied().links, c.shaped);
        FsFileInfo record;
        size_t files = 0;
        size_t links = 0;
        while (reader->getNext(record))
            ++((record.getAttr() & FS_ATTRIBUTE_LINK) != 0 ? links : files);
        EXPECT_EQ(files, c.files);
        EXPECT_EQ(links, c.links);
    }
}

// A reader tells its caller how many threads the scanner settings of its query allow.
TEST(ResultSet, TellsTheThreadsOfTheScannerSettings) {
    support::TempTree tree({"f"});
    for (const char* threads : {"1", "3"}) {
        scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", threads}});
        FsResultSet_OnVector resultSet;
        ASSERT_EQ(walkEverything(*loaded.provider, tree.root(), resultSet), FS_QUERY_OK);
        std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
        reader->reset();
        EXPECT_EQ(reader->applied().threads, static_cast<unsigned>(std::stoi(threads)));
    }
}

size_t threadsOfThisProcess() {
    size_t threads = 0;
    if (DIR* const tasks = ::opendir("/proc/self/task")) {
        while (const dirent* entry = ::readdir(tasks))
            threads += entry->d_name[0] != '.';
        ::closedir(tasks);
    }
    return threads;
}

// A walk that finds no directory below its first starts no thread for it; one that does starts
// its threads, which then wait for the process's next task. In a child of fork, which has no
// thread but the one that forked, whatever other tests of this process left waiting.
TEST(Walk, StartsNoThreadForOneDirectory) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a child that starts threads after fork";
#endif
    support::TempTree flat({"a", "b", "c"});
    support::TempTree nested({"d1/f", "d2/f", "d3/f"});
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", "4"}});
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60);
        const size_t alone = threadsOfThisProcess();
        FsResultSet_OnVector flatAnswer;
        if (walkEverything(*loaded.provider, flat.root(), flatAnswer) != FS_QUERY_OK ||
            flatAnswer.size() != 3)
            ::_exit(2);
        if (threadsOfThisProcess() != alone)
            ::_exit(3);
        FsResultSet_OnVector nestedAnswer;
        if (walkEverything(*loaded.provider, nested.root(), nestedAnswer) != FS_QUERY_OK ||
            nestedAnswer.size() != 3)
            ::_exit(4);
        ::_exit(threadsOfThisProcess() > alone ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    // 3: the walk of one directory started a thread; 5: the walk of three started none.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A caller's work over an answer runs on the scanner's threads, one run on each at the same time,
// the calling thread among them.
TEST(ThreadPool, RunsTheCallersWorkOnItsThreads) {
    std::mutex mutex;
    std::condition_variable allIn;
    std::multiset<std::thread::id> ran;
    FsThreadPool::run(3, [&] {
        std::unique_lock<std::mutex> lock(mutex);
        ran.insert(std::this_thread::get_id());
        allIn.notify_all();
        // Each run holds its thread until all have come, so that none is handed the next.
        allIn.wait_for(lock, std::chrono::seconds(10), [&] { return ran.size() == 3; });
    });
    EXPECT_EQ(ran.size(), 3u);
    EXPECT_EQ(std::set<std::thread::id>(ran.begin(), ran.end()).size(), 3u);
    EXPECT_EQ(ran.count(std::this_thread::get_id()), 1u);
}

// Without a setting the threads are the processors that the process may run on, as taskset or a
// cpuset leaves them, not all the machine's.
TEST(ResultSet, ByDefaultTellsTheProcessorsTheProcessMayRunOn) {
    cpu_set_t before;
    ASSERT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    const unsigned available = static_cast<unsigned>(CPU_COUNT(&before));
    support::TempTree tree({"f"});
    for (const unsigned processors : {1u, std::min(2u, available)}) {
        cpu_set_t usable;
        CPU_ZERO(&usable);
        for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < static_cast<int>(processors); ++cpu)
            if (CPU_ISSET(cpu, &before)) {
                CPU_SET(cpu, &usable);
                ++chosen;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof usable, &usable), 0);
        scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard");
        FsResultSet_OnVector resultSet;
        const int code = walkEverything(*loaded.provider, tree.root(), resultSet);
        ASSERT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
        ASSERT_EQ(code, FS_QUERY_OK);
        std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
        reader->reset();
        EXPECT_EQ(reader->applied().threads, processors);
    }
}

// A walk for a caller that takes one kind of record by its link bit keeps no record of the other
// kind, whether it stats its matches or leaves them for the reader; so does an answer from an
// index, from the index just walked and from one whose directories are stat'ed again.
TEST(ResultSet, AWalkKeepsOnlyTheRecordsOfTheLinkBitTheCallerTakes) {
    support::TempTree tree;
    for (int f = 0; f < 20; ++f)
        tree.write("d" + std::to_string(f % 3) + "/f" + std::to_string(f), "");
    ASSERT_EQ(::symlink("f1", tree.path("d1/link1").c_str()), 0);
    ASSERT_EQ(::symlink("missing", tree.path("link2").c_str()), 0);
    ASSERT_EQ(::symlink("d0", tree.path("d2/dirlink").c_str()), 0);
    const struct {
        FsLinkSelection selection;
        size_t files;
        size_t links;
    } cases[] = {
        {FsLinkSelection::All, 20, 3}, {FsLinkSelection::NonLinks, 20, 0}, {FsLinkSelection::Links, 0, 3}};
    for (const auto& c : cases) {
        for (const bool fieldsExpected : {false, true}) {
            for (const char* provider : {"provider_standard", "provider_cache"}) {
                scantest::LoadedProvider loaded =
                    scantest::loadProvider(provider, {{"threads", "2"}, {"followChanges", "off"}});
                for (const char* answer : {"first", "second"}) {
                    SCOPED_TRACE(std::to_string(static_cast<int>(c.selection)) +
                                 (fieldsExpected ? " stat'ed " : " ") + provider + " " + answer);
                    FsResultSet_OnVector resultSet;
                    FsQuery query = treeQuery(tree.root());
                    query.shapeAnswer(shapeOf(c.selection, fieldsExpected
                                                               ? FsAnswerShape::Fields::Read
                                                               : FsAnswerShape::Fields::MayBeRead));
                    ASSERT_EQ(loaded.provider->runQuery(resultSet.getWriter(), query, 3600, 0), FS_QUERY_OK);
                    // What the provider kept, before the reader applies the selection too.
                    EXPECT_EQ(resultSet.size(), c.files + c.links);
                    std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
                    reader->reset();
                    FsFileInfo record;
                    size_t links = 0;
                    while (reader->getNext(record))
                        links += (record.getAttr() & FS_ATTRIBUTE_LINK) != 0;
                    EXPECT_EQ(links, c.links);
                }
            }
        }
    }
}

// A caller's narrowing keeps only the records that pass it as well as the query text, which it
// leaves as it was, from a walk and from an index alike.
TEST(ResultSet, ANarrowingKeepsOnlyTheRecordsThatPassIt) {
    support::TempTree tree;
    tree.write("a/three", "abc");
    tree.write("a/four", "abcd");
    tree.write("b/other-three", "xyz");
    tree.write("b/big-three", "abcdef");
    for (const char* provider : {"provider_standard", "provider_cache"}) {
        scantest::LoadedProvider loaded = scantest::loadProvider(provider, {{"followChanges", "off"}});
        for (const char* answer : {"first", "second"}) {
            SCOPED_TRACE(std::string(provider) + ", " + answer);
            FsResultSet_OnVector resultSet;
            FsQuery query = treeQuery(tree.root(), L"[FILENAME]==\"*three\"");
            query.narrowTo(L"[SIZE]==3 || [SIZE]==4");
            ASSERT_EQ(loaded.provider->runQuery(resultSet.getWriter(), query, 3600, 0), FS_QUERY_OK);
            EXPECT_EQ(std::wstring(query.getQuery()), L"[FILENAME]==\"*three\"");
            std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
            reader->reset();
            FsFileInfo record;
            std::multiset<std::wstring> names;
            while (reader->getNext(record))
                names.insert(record.getName());
            EXPECT_EQ(names, (std::multiset<std::wstring>{L"other-three", L"three"}));
        }
    }
}

// A query that reads each directory once gives every directory with a taken record once, also
// where the directory's first entries are links that are not taken (several links, so that one
// of them very likely comes first in the directory's order): the provider keeps one record of
// each directory, and the reader joins their directories alone; a walk, the index just walked,
// and the index answered from again.
TEST(ResultSet, GivesEachDirectoryOnceWhenAsked) {
    support::TempTree tree;
    for (const char* directory : {"d0", "d1", "d2"})
        ::mkdir(tree.path(directory).c_str(), 0755);
    for (int f = 0; f < 30; ++f)
        tree.write("d0/f" + std::to_string(f), "");
    ASSERT_EQ(::symlink("x", tree.path("d1/link").c_str()), 0);
    for (const char* link : {"d2/a-link", "d2/b-link", "d2/c-link", "d2/d-link"})
        ASSERT_EQ(::symlink("x", tree.path(link).c_str()), 0);
    tree.write("d2/file", "");
    const std::wstring root = base::bytesToWide(tree.root());
    for (const char* provider : {"provider_standard", "provider_cache"}) {
        scantest::LoadedProvider loaded =
            scantest::loadProvider(provider, {{"threads", "2"}, {"followChanges", "off"}});
        for (const char* answer : {"first", "second"}) {
            SCOPED_TRACE(std::string(provider) + ", " + answer);
            FsResultSet_OnVector resultSet;
            FsQuery query = treeQuery(tree.root());
            query.shapeAnswer(shapeOf(FsLinkSelection::NonLinks, FsAnswerShape::Fields::NotRead,
                                      FsAnswerShape::Texts::Directories, true));
            ASSERT_EQ(loaded.provider->runQuery(resultSet.getWriter(), query, 3600, 0), FS_QUERY_OK);
            EXPECT_EQ(resultSet.size(), 2u);
            std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
            reader->reset();
            const FsAppliedShape applied = reader->applied();
            EXPECT_TRUE(applied.fullPaths && applied.eachTextOnce);
            FsFileInfo record;
            std::multiset<std::wstring> directories;
            while (reader->getNext(record)) {
                EXPECT_EQ(record.getFullPath(), std::wstring_view(record.getPath()));
                directories.insert(record.getPath());
            }
            EXPECT_EQ(directories, (std::multiset<std::wstring>{root + L"/d0/", root + L"/d2/"}));
        }
    }
}

// Full paths joined ahead are the directory and name a record reads, in every part and across
// the runs a large part is joined in, with the text hash the plug-in's repeat check uses; also
// for names that are not ASCII or do not decode.
TEST(ResultSet, PreparedFullPathsJoinDirectoryAndName) {
    support::TempTree tree;
    for (int d = 0; d < 4; ++d) {
        ::mkdir(tree.path("d" + std::to_string(d)).c_str(), 0755);
        for (int f = 0; f < (d == 0 ? 8500 : 50); ++f)
            tree.write("d" + std::to_string(d) + "/f" + std::to_string(f), "");
    }
    tree.write("d1/caf\xc3\xa9", "");
    tree.write("d2/bad\xff", "");
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", "3"}});
    FsResultSet_OnVector resultSet;
    ASSERT_EQ(walkEverything(*loaded.provider, tree.root(), resultSet,
                             shapeOf(FsLinkSelection::All, FsAnswerShape::Fields::NotRead,
                                     FsAnswerShape::Texts::FullPaths)),
              FS_QUERY_OK);

    std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
    reader->reset();
    const FsAppliedShape applied = reader->applied();
    ASSERT_TRUE(applied.fullPaths && applied.texts);
    EXPECT_FALSE(applied.eachTextOnce);
    FsFileInfo record;
    size_t read = 0;
    while (reader->getNext(record)) {
        ++read;
        const std::wstring expected = std::wstring(record.getPath()) + record.getName();
        const std::wstring_view joined = record.getFullPath();
        ASSERT_EQ(std::wstring(joined), expected);
        EXPECT_EQ(joined.data()[joined.size()], L'\0');
        EXPECT_EQ(record.getFullPathHash(),
                  base::extendTextHash(base::kTextHashStart, joined.data(), joined.size()));
    }
    EXPECT_EQ(read, 8652u);
}

// A reader that leaves out repeated full paths gives each of the selection's paths once, the
// first of equal ones, as the plug-in's own check would: repeats across parts and runs, a path
// first seen on a link (outside the selection) and then on a file, and one first on a file.
TEST(ResultSet, LeftOutRepeatsKeepTheFirstOfEachFullPathOfTheSelection) {
    support::TempTree tree;
    ::mkdir(tree.path("d0").c_str(), 0755);
    ::mkdir(tree.path("d1").c_str(), 0755);
    for (int f = 0; f < 8500; ++f)
        tree.write("d0/f" + std::to_string(f), "");
    tree.write("d1/caf\xc3\xa9", "");
    ASSERT_EQ(::symlink("caf\xc3\xa9", tree.path("d1/link").c_str()), 0);
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_standard", {{"threads", "3"}});

    // Without leaving out, by getNext, and by nextFullPaths in pieces that end inside parts.
    enum class Way { Every, Records, Paths };
    const auto read = [&](Way way) {
        const FsAnswerShape shape = way == Way::Every
                                        ? shapeOf(FsLinkSelection::NonLinks, FsAnswerShape::Fields::NotRead)
                                        : shapeOf(FsLinkSelection::NonLinks, FsAnswerShape::Fields::NotRead,
                                                  FsAnswerShape::Texts::FullPaths, true);
        FsResultSet_OnVector resultSet;
        EXPECT_EQ(walkEverything(*loaded.provider, tree.root(), resultSet, shape), FS_QUERY_OK);
        // Records of another part, as a second root over the same tree would give them.
        FsRecordFields file;
        FsRecordFields link;
        link.attr = FS_ATTRIBUTE_LINK;
        const std::string d0 = tree.root() + "/d0/";
        const std::string d1 = tree.root() + "/d1/";
        FsResultSetWriter& writer = *resultSet.getWriter();
        for (int f = 8400; f < 8500; ++f)
            writer.writeBytes(d0, "f" + std::to_string(f), file);
        writer.writeBytes(d1, "caf\xc3\xa9", file);
        writer.writeBytes(d1, "link", file);
        writer.writeBytes(d1, "link", file);
        writer.writeBytes(d1, "new", file);
        writer.writeBytes(d1, "new", link);
        writer.writeBytes(d1, "new", file);
        std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
        reader->reset();
        EXPECT_EQ(reader->applied().eachTextOnce, way != Way::Every);
        std::vector<std::wstring> paths;
        if (way == Way::Paths) {
            std::wstring_view piece[7];
            for (size_t count; (count = reader->nextFullPaths(piece, 7)) > 0;)
                paths.insert(paths.end(), piece, piece + count);
            return paths;
        }
        FsFileInfo record;
        while (reader->getNext(record))
            paths.push_back(std::wstring(record.getPath()) + record.getName());
        return paths;
    };
    std::vector<std::wstring> expected;
    std::set<std::wstring> seen;
    for (const std::wstring& path : read(Way::Every))
        if (seen.insert(path).second)
            expected.push_back(path);
    EXPECT_EQ(expected.size(), 8500u + 3u);
    EXPECT_EQ(read(Way::Records), expected);
    EXPECT_EQ(read(Way::Paths), expected);
}

// Within the data age an index that does not follow changes answers, also for a query inside its
// tree: a new file is not seen, a removed one is dropped because every match is stat'ed. After
// the age a new walk runs.
TEST(CacheProviders, AnswerFromTheIndexWhileItIsYoungEnough) {
    for (const char* provider : {"provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        support::TempTree tree({"a/one.txt", "a/two.txt", "b/three.txt"});
        scantest::LoadedProvider loaded = scantest::loadProvider(
            provider,
            {{"cacheDirectory", tree.path("cache")}, {"followChanges", "off"}, {"hostLifetime", "long"}});
        const Answer first = scantest::run(*loaded.provider, nameScan(tree.root(), L"*.txt", 1));
        ASSERT_EQ(names(first), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
        scantest::LoadedProvider standard = scantest::loadProvider("provider_standard");
        EXPECT_EQ(first.records, scantest::run(*standard.provider, nameScan(tree.root(), L"*.txt")).records);

        tree.add("a/new.txt");
        ::unlink(tree.path("a/two.txt").c_str());
        EXPECT_EQ(names(scantest::run(*loaded.provider, nameScan(tree.path("a"), L"*.txt", 1))),
                  std::vector<std::string>{"one.txt"});
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        EXPECT_EQ(names(scantest::run(*loaded.provider, nameScan(tree.path("a"), L"*.txt", 1))),
                  (std::vector<std::string>{"new.txt", "one.txt"}));
    }
}

// The inotify watches this process holds, as the kernel lists them.
size_t inotifyWatchesHeld() {
    size_t watches = 0;
    DIR* fds = ::opendir("/proc/self/fdinfo");
    if (fds == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(fds)) {
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        for (std::string line; std::getline(info, line);)
            watches += line.rfind("inotify wd:", 0) == 0;
    }
    ::closedir(fds);
    return watches;
}

// Waits a while for the thread that follows an index to place its watches.
size_t watchesOnceFollowed() {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    size_t watches = inotifyWatchesHeld();
    for (; watches == 0 && std::chrono::steady_clock::now() < giveUp; watches = inotifyWatchesHeld())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return watches;
}

// A process that asks once pays for a walk alone: the first query of a scope places no watch.
// The second query of the scope is indexed by the walk that answers it, and followed after it;
// a host that says it lives long has its scope indexed from the first. Every answer is a walk's,
// a file made between them among it.
TEST(CacheProviders, AScopeIsIndexedFromItsSecondQueryUnlessTheHostLivesLong) {
    for (const char* lifetime : {"short", "long"}) {
        SCOPED_TRACE(lifetime);
        support::TempTree tree({"a/one.txt", "b/c/two.txt"});
        ASSERT_EQ(inotifyWatchesHeld(), 0u);
        scantest::LoadedProvider loaded = scantest::loadProvider(
            "provider_cache", {{"followChanges", "inotify"}, {"hostLifetime", lifetime}});
        scantest::LoadedProvider standard = scantest::loadProvider("provider_standard");
        const Scan scan = nameScan(tree.root(), L"*.txt", 3600);
        EXPECT_EQ(scantest::run(*loaded.provider, scan).records,
                  scantest::run(*standard.provider, scan).records);
        if (std::string(lifetime) == "short") {
            EXPECT_EQ(inotifyWatchesHeld(), 0u);
            tree.add("b/c/three.txt");
            EXPECT_EQ(scantest::run(*loaded.provider, scan).records,
                      scantest::run(*standard.provider, scan).records);
        }
        EXPECT_GE(watchesOnceFollowed(), 4u); // the root, a, b and b/c
        tree.add("a/four.txt");
        const Answer followed = scantest::run(*loaded.provider, scan);
        EXPECT_EQ(followed.records, scantest::run(*standard.provider, scan).records);
        EXPECT_EQ(followed.records.size(), std::string(lifetime) == "short" ? 4u : 3u);
        loaded.provider.reset();
        EXPECT_EQ(inotifyWatchesHeld(), 0u);
    }
}

// Stat'ing most of what an index holds costs more than a walk: a query whose matches lie in
// directories changed since the index read them walks, and so sees the files that the young
// index does not know (it does not follow changes), while a narrow query is still answered from
// the index.
TEST(CacheProviders, AQueryMatchingMostOfTheIndexWalksInstead) {
    support::TempTree tree;
    makeManyFiles(tree, 50, 100);
    scantest::LoadedProvider loaded =
        scantest::loadProvider("provider_cache", {{"followChanges", "off"}, {"hostLifetime", "long"}});
    ASSERT_EQ(scantest::run(*loaded.provider, nameScan(tree.root(), L"*", 3600)).records.size(), 5000u);
    for (int d = 0; d < 50; ++d)
        tree.add("d" + std::to_string(d) + "/late");
    EXPECT_EQ(scantest::run(*loaded.provider, nameScan(tree.root(), L"*", 3600)).records.size(), 5050u);
    EXPECT_TRUE(scantest::run(*loaded.provider, nameScan(tree.root(), L"late", 3600)).records.empty());
}

// A broad answer from an index, on several threads: from the index just walked and from its
// directories' stamps later, it equals a walk's, fields and links included. Then a directory
// with a tree below it is moved out and linked back: the directories below are the very ones
// indexed and unchanged, but no walk reaches them, so neither does the answer.
TEST(CacheProviders, ABroadAnswerFromTheIndexEqualsAWalk) {
    support::TempTree tree({"d0/nest/inner/deep/f", "d0/nest/inner/g"});
    support::TempTree outside;
    makeManyFiles(tree, 40, 500);
    for (int d = 0; d < 40; d += 7)
        ASSERT_EQ(::symlink("f1", tree.path("d" + std::to_string(d) + "/link").c_str()), 0);
    // Past the time in which a directory's stamp proves nothing.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    scantest::LoadedProvider standard = scantest::loadProvider("provider_standard");
    scantest::LoadedProvider cache =
        scantest::loadProvider("provider_cache", {{"followChanges", "off"}, {"threads", "4"}});
    for (const char* label : {"just walked", "stamped", "moved and linked back"}) {
        SCOPED_TRACE(label);
        if (std::string(label) == "moved and linked back") {
            ASSERT_EQ(::rename(tree.path("d0/nest").c_str(), outside.path("nest").c_str()), 0);
            ASSERT_EQ(::symlink(outside.path("nest").c_str(), tree.path("d0/nest").c_str()), 0);
        }
        // Fields read, as a filter does, and not read, as a search for paths does.
        for (const bool readsFields : {true, false}) {
            SCOPED_TRACE(readsFields ? "with fields" : "names only");
            Scan scan = nameScan(tree.root(), L"*");
            scan.readsFields = readsFields;
            const scantest::Answer walked = scantest::run(*standard.provider, scan);
            scan.maxDataAge = 3600;
            const scantest::Answer indexed = scantest::run(*cache.provider, scan);
            std::vector<scantest::Record> known;
            for (const scantest::Record& record : walked.records)
                if (record.name != "nest") // the new link: not in the index
                    known.push_back(record);
            EXPECT_EQ(indexed.records, known);
            EXPECT_EQ(indexed.records.size(),
                      label == std::string("moved and linked back") ? 20006u : 20008u);
        }
    }
}

// A process whose index follows the file system writes the shared file from it once the file is
// older than a query's data age. Another process answers from that file: it knows the file made
// before the write, and not the one made after it.
TEST(CacheProviders, AFollowedIndexWritesTheSharedFileWithoutWalking) {
    support::TempTree tree({"a/one.txt"});
    const std::map<std::string, std::string> settings{{"cacheDirectory", tree.path("cache")}};
    scantest::LoadedProvider writer = scantest::loadProvider("provider_remote_cache", settings);
    ASSERT_EQ(names(scantest::run(*writer.provider, nameScan(tree.path("a"), L"*.txt", 1))),
              std::vector<std::string>{"one.txt"});
    tree.add("a/two.txt");
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(names(scantest::run(*writer.provider, nameScan(tree.path("a"), L"*.txt", 1))),
              (std::vector<std::string>{"one.txt", "two.txt"}));

    tree.add("a/three.txt");
    std::map<std::string, std::string> readerSettings = settings;
    readerSettings["followChanges"] = "off";
    scantest::LoadedProvider reader = scantest::loadProvider("provider_remote_cache", readerSettings);
    EXPECT_EQ(names(scantest::run(*reader.provider, nameScan(tree.path("a"), L"*.txt", 3600))),
              (std::vector<std::string>{"one.txt", "two.txt"}));
}

TEST(CacheProviders, ZeroDataAgeAlwaysWalks) {
    support::TempTree tree({"x.txt"});
    scantest::LoadedProvider loaded = scantest::loadProvider("provider_cache");
    ASSERT_EQ(scantest::run(*loaded.provider, nameScan(tree.root(), L"*.txt", 0)).records.size(), 1u);
    tree.add("y.txt");
    EXPECT_EQ(scantest::run(*loaded.provider, nameScan(tree.root(), L"*.txt", 0)).records.size(), 2u);
}

class IndexFileTest : public ::testing::Test {
protected:
    IndexFileTest() : m_Tree({"data/a.conf", "data/b.conf"}) {}

    std::string cacheDirectory() const { return m_Tree.path("cache"); }
    scantest::LoadedProvider provider() const {
        return scantest::loadProvider("provider_remote_cache", {{"cacheDirectory", cacheDirectory()}});
    }
    Answer query() const {
        return scantest::run(*provider().provider, nameScan(m_Tree.path("data"), L"*.conf", 3600));
    }
    std::string indexFile() const {
        const std::string file =
            support::commandOutput("ls " + scantest::shellQuote(cacheDirectory()) + "/*.fssidx 2>/dev/null");
        return file.substr(0, file.find('\n'));
    }

    support::TempTree m_Tree;
};

// Another process (here: another provider) reuses the file, so a file added since is not seen.
TEST_F(IndexFileTest, IsSharedAndPrivate) {
    ASSERT_EQ(query().records.size(), 2u);
    struct stat status {};
    ASSERT_EQ(::stat(cacheDirectory().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(indexFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    m_Tree.add("data/c.conf");
    EXPECT_EQ(query().records.size(), 2u);
}

// In another mount namespace the same paths may name other directories: each side walks rather
// than answer from the other's file, and keeps its own file beside the other's, even the younger.
TEST_F(IndexFileTest, IsNotSharedAcrossMountNamespaces) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace";
    ASSERT_EQ(query().records.size(), 2u);
    ASSERT_FALSE(indexFile().empty());
    m_Tree.add("data/c.conf");
    EXPECT_EQ(livetest::inPrivateNamespace([&] { return std::to_string(query().records.size()); }), "3");
    EXPECT_EQ(support::sortedLines(
                  support::commandOutput("ls " + scantest::shellQuote(cacheDirectory()) + "/*.fssidx"))
                  .size(),
              2u);
    m_Tree.add("data/d.conf");
    EXPECT_EQ(query().records.size(), 2u) << "answered from the file of this namespace";
}

// Every kind of damage makes the next query walk again, find the new file and rewrite the index.
TEST_F(IndexFileTest, IsRebuiltWhenItCannotBeTrusted) {
    struct Damage {
        const char* label;
        std::string command; // run on the file, named by $F
    };
    const std::vector<Damage> damages = {
        {"truncated", "truncate -s 100 \"$F\""},
        {"empty", "truncate -s 0 \"$F\""},
        {"flipped byte of the header", "printf 'X' | dd of=\"$F\" bs=1 seek=30 conv=notrunc 2>/dev/null"},
        // The key text begins with its roots, after the header.
        {"flipped byte of the key", "at=$(grep -abo -m1 root \"$F\" | head -1 | cut -d: -f1); "
                                    "printf 'X' | dd of=\"$F\" bs=1 seek=$at conv=notrunc 2>/dev/null"},
        {"other version", "printf '\\377' | dd of=\"$F\" bs=1 seek=8 conv=notrunc 2>/dev/null"},
        {"garbage", "head -c 5000 /dev/urandom > \"$F\""},
        {"writable by others", "chmod 0666 \"$F\""},
        {"writable by the group", "chmod 0620 \"$F\""},
        {"owned by another user", "chown 65534 \"$F\""},
        {"symbolic link", "mv \"$F\" \"$F.real\" && ln -s \"$F.real\" \"$F\""},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.label);
        support::runCommand("rm -rf " + scantest::shellQuote(cacheDirectory()));
        support::runCommand("rm -f " + scantest::shellQuote(m_Tree.path("data/new.conf")));
        ASSERT_EQ(query().records.size(), 2u);
        const std::string file = indexFile();
        ASSERT_FALSE(file.empty());
        ASSERT_EQ(support::runCommand("F=" + scantest::shellQuote(file) + "; " + damage.command), 0);
        m_Tree.add("data/new.conf");
        TraceCapture trace;
        EXPECT_EQ(query().records.size(), 3u);
        EXPECT_EQ(trace.texts(6, 2).size(), 1u);
        EXPECT_EQ(query().records.size(), 3u) << "the rebuilt index is used";
    }
}

TEST_F(IndexFileTest, UntrustedDirectoryIsNotUsed) {
    ::mkdir(cacheDirectory().c_str(), 0777);
    ::chmod(cacheDirectory().c_str(), 0777);
    TraceCapture trace;
    EXPECT_EQ(query().records.size(), 2u);
    EXPECT_EQ(indexFile(), "");
    EXPECT_FALSE(trace.texts(6, 2).empty());
}

bool canRunAsNobody() {
    return support::runCommand("setpriv --reuid=65534 --regid=65534 --clear-groups true 2>/dev/null") == 0;
}

// Root reads a mode-000 directory, so the walk runs as another user; find runs as that user too.
// A directory without search permission lists its names but stats none, so it has no records.
TEST(Permissions, UnreadableDirectoryIsSkippedAndTheWalkGoesOn) {
    if (!canRunAsNobody())
        GTEST_SKIP() << "cannot run as uid 65534 (setpriv)";
    support::TempTree tree(
        {"open/a.txt", "locked/hidden.txt", "locked/sub/deeper.txt", "noexec/inside.txt", "z.txt"});
    ::chmod(tree.root().c_str(), 0755);
    ::chmod(tree.path("locked").c_str(), 0);
    ::chmod(tree.path("noexec").c_str(), 0644);
    const std::string asNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    for (const char* provider : kProviders) {
        SCOPED_TRACE(provider);
        const std::string output = support::commandOutput(
            asNobody + FS_QUERY_TOOL + std::string(" ") + provider + " '[FILENAME]==\"*\"' --include " +
            scantest::shellQuote(tree.root()) + " --threads 2 2>/dev/null; true");
        const std::vector<scantest::Record> found = scantest::parseRecords(output);
        EXPECT_EQ(found, scantest::findRecords(scantest::shellQuote(tree.root()), "LC_ALL=C " + asNobody));
        EXPECT_EQ(found.size(), 2u);
    }
}

// Root in a user namespace of its own, which maps root alone, may not search a directory of
// another owner that forbids it: the walk asks, as it does for any other user, and reports none
// of the names it lists, even for a reader that reads no fields. In the first namespace root
// searches every directory.
TEST(Permissions, RootOfAUserNamespaceAsksBeforeItSearches) {
    if (::geteuid() != 0 || support::runCommand("unshare -U -r true 2>/dev/null") != 0)
        GTEST_SKIP() << "needs root and a user namespace (unshare -U -r)";
    support::TempTree tree({"open/a.txt", "noexec/inside.txt", "z.txt"});
    ::chmod(tree.root().c_str(), 0755);
    ASSERT_EQ(::chown(tree.path("noexec").c_str(), 65534, 65534), 0);
    ::chmod(tree.path("noexec").c_str(), 0744);
    const std::set<std::string> searched = {"a.txt", "inside.txt", "z.txt"};
    const std::set<std::string> notSearched = {"a.txt", "z.txt"};
    for (const char* asRoot : {"", "unshare -U -r "}) {
        for (const char* provider : kProviders) {
            SCOPED_TRACE(std::string(asRoot) + provider);
            const std::string output = support::commandOutput(
                std::string(asRoot) + FS_QUERY_TOOL + " " + provider + " '[FILENAME]==\"*\"' --include " +
                scantest::shellQuote(tree.root()) + " --threads 2 --fields off 2>/dev/null; true");
            std::set<std::string> names;
            for (const scantest::Record& record : scantest::parseRecords(output))
                names.insert(record.name);
            EXPECT_EQ(names, *asRoot == '\0' ? searched : notSearched);
        }
    }
}

bool canUseMountNamespace() { return support::runCommand("unshare -m true 2>/dev/null") == 0; }

// Inside a private mount namespace: a bind mount shows a tree twice, a tmpfs holds a file.
TEST(Mounts, BindMountIsWalkedOnceAndFileSystemListsApply) {
    if (!canUseMountNamespace())
        GTEST_SKIP() << "cannot create a mount namespace (unshare -m)";
    support::TempTree tree({"a/b/one.txt", "a/two.txt", "bound/", "ram/", "three.txt"});
    const std::string root = scantest::shellQuote(tree.root());
    const std::string tool =
        std::string(FS_QUERY_TOOL) + " provider_standard '[FILENAME]==\"*\"' --include " + root;
    const std::string setup = "mount --bind " + root + "/a " + root + "/bound && mount -t tmpfs none " +
                              root + "/ram && touch " + root + "/ram/four.txt && ";
    auto run = [&](const std::string& options) {
        return scantest::parseRecords(support::commandOutput(
            "unshare -m sh -c " + scantest::shellQuote(setup + tool + options) + " 2>/dev/null"));
    };
    auto nameList = [](const std::vector<scantest::Record>& records) {
        std::vector<std::string> out;
        for (const scantest::Record& record : records)
            out.push_back(record.name);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(nameList(run(" --threads 3")),
              (std::vector<std::string>{"four.txt", "one.txt", "three.txt", "two.txt"}));
    EXPECT_EQ(nameList(run(" --exclude-fs tmpfs")),
              (std::vector<std::string>{"one.txt", "three.txt", "two.txt"}));
}

} // namespace
