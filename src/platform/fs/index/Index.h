// An index of walked trees: names, tree, types and inodes, and each directory's stamp as the walk
// read it; no other file data. Built from a walk (IndexBuilder) or mapped from a file
// (IndexFile); searched without touching the directories.
#pragma once

#include "index/IndexKey.h"
#include "index/IndexLayout.h"
#include "query/NameTest.h"
#include "scope/ScanScope.h"
#include "walk/BootClock.h"
#include "walk/Deadline.h"
#include "walk/DirectoryStream.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

// What the index knows of a match beside its path.
struct IndexMatchFacts {
    EntryType type = EntryType::Regular;   // as the walk saw it; never a directory
    const DirectoryStamp* stamp = nullptr; // of its directory, or null when none is known
    // Where the index keeps that directory, so that a sink may look at the directories above it;
    // null when the match comes from no index view. Valid during the call only.
    const IndexView* index = nullptr;
    uint32_t directory = kNoEntry;
};

class IndexMatchSink {
public:
    virtual ~IndexMatchSink();
    // A search that has its matches in `count` consecutive parts may hand each part, in order,
    // to a sink of its own on a thread of its own: a sink that takes parts answers one per part.
    // The default takes every match here, in order.
    virtual std::vector<IndexMatchSink*> splitInto(size_t count);
    // Before the matches (of this sink or part), when the search knows how many follow and how
    // many directories at most they lie in.
    virtual void expectMatches(size_t /*matches*/, size_t /*directories*/) {}
    // `directory` ends with "/"; the texts and the stamp are valid during the call only. False
    // when the sink takes no more matches of this directory: the search may leave them out.
    virtual bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) = 0;
};

// When the walk of an index began: on the wall clock, which index files keep for other
// processes, and on the boot-time clock, by which the index ages in this process, so that a
// step of the wall clock neither keeps it young nor ages it, and a suspend ages it.
struct IndexTime {
    int64_t wallMilliseconds = 0; // since the epoch
    BootClock::time_point monotonic{};

    static IndexTime now();
    // A time kept in an index file, placed on the boot-time clock by the wall clock now. False
    // when it lies after now: the clock was set back, or the file lies.
    static bool fromWall(int64_t wallMilliseconds, IndexTime& time);
};

// The one data-age rule: what was read at `time` is younger than `maxDataAge` seconds now (0 or
// less: nothing is).
bool youngerThan(const IndexTime& time, int maxDataAge);

class Index {
public:
    // `storage` owns the arrays that `view` shows.
    Index(IndexView view, IndexKey key, IndexTime builtAt, std::shared_ptr<const void> storage);

    const IndexView& view() const { return m_View; }
    const IndexKey& key() const { return m_Key; }
    const IndexTime& builtAt() const { return m_BuiltAt; }
    // Milliseconds since the walk began, by the boot-time clock.
    int64_t ageMilliseconds() const;
    // Every number points inside the arrays, and children always come after their parents, so
    // a search ends; the whole index is read. A search checks the numbers it uses, so an index
    // from outside need not pass this first. False also when the deadline passed first.
    static bool wellFormed(const IndexView& view, const Deadline& deadline);

    // Every file in the scope (which the key covers) whose name passes the test, directory by
    // directory. A scope that is the whole index is scanned on up to `threads` threads. False
    // when the deadline passed first.
    bool search(const NameTest& names, const ScanScope& scope, const Deadline& deadline, IndexMatchSink& sink,
                unsigned threads = 1) const;

    // The directory reached from directory `from` by the components of `path` (separated by
    // "/", an empty one ignored at the end), or kNoEntry.
    uint32_t descend(uint32_t from, std::string_view path) const;
    // The walk read the directory at `path` (ending with "/"): false where the index holds no
    // such directory, and where it holds one that was not read (kDirectoryNotRead).
    bool holdsWalkedDirectory(std::string_view path) const;
    // The key covers the scope (or the queries of another key), and the walk read each of its
    // roots where it lies: a root that the walk reached under another path (a bind mount) or
    // passed over (a file system the walk did not enter) is not in the index.
    bool covers(const ScanScope& scope) const;
    bool covers(const IndexKey& other) const;
    // Each directory of root `root`, the root first and parents before their children, with its
    // path as the walk gave it (ending with "/"), its stamp and whether the walk read it. False
    // when `visit` returned false, which ends the visit.
    using DirectoryVisit =
        std::function<bool(const std::string& path, const DirectoryStamp& stamp, bool read)>;
    bool forEachDirectory(uint32_t root, const DirectoryVisit& visit) const;

private:
    bool holdsWalkedRoots(const std::vector<ScanRoot>& roots) const;
    std::string_view nameOf(uint32_t offset, uint32_t length) const;
    IndexMatchFacts factsOf(uint32_t directory, uint8_t type) const;
    // The records, wherever the view keeps them (IndexLayout).
    const IndexDirectory& directoryRecord(uint32_t directory) const;
    const IndexFile& fileRecord(uint32_t file) const;
    uint32_t locate(const ScanRoot& root) const;
    bool searchTree(uint32_t start, const std::string& startPath, bool recursive, const NameTest& names,
                    const ScanScope& scope, const Deadline& deadline, IndexMatchSink& sink) const;
    bool searchLiterals(const NameTest& names, const ScanScope& scope, const Deadline& deadline,
                        IndexMatchSink& sink) const;
    bool isWholeIndex(const ScanScope& scope) const;
    std::vector<uint32_t> fileSlices(unsigned slices) const;
    bool matchNames(const NameTest& names, unsigned threads, const Deadline& deadline,
                    std::vector<std::string>& matched, std::atomic<uint32_t>* matchedName,
                    std::atomic<uint8_t>* matchedType) const;
    bool scanAllFiles(const NameTest& names, unsigned threads, const Deadline& deadline,
                      IndexMatchSink& sink) const;
    uint32_t directoryOfFile(uint32_t file) const;
    bool childrenInRange(uint32_t directory) const;
    bool filesInRange(const IndexDirectory& directory) const;
    bool pathOf(uint32_t directory, std::string& path) const;
    bool pathAfter(uint32_t previous, uint32_t directory, std::string& path) const;

    IndexView m_View;
    IndexKey m_Key;
    IndexTime m_BuiltAt;
    std::shared_ptr<const void> m_Storage;
};

} // namespace fsscan
