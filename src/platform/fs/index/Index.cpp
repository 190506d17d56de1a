#include "index/Index.h"

#include "ParallelSlices.h"
#include "index/PackedRecords.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <numeric>
#include <vector>

namespace fsscan {

IndexMatchSink::~IndexMatchSink() = default;

std::vector<IndexMatchSink*> IndexMatchSink::splitInto(size_t) { return {}; }

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool inRange(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// A path longer than this is taken for a damaged index rather than built.
constexpr size_t kLongestPath = size_t{1} << 24;

} // namespace

IndexTime IndexTime::now() {
    IndexTime time;
    time.wallMilliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
    time.monotonic = BootClock::now();
    return time;
}

bool IndexTime::fromWall(int64_t wallMilliseconds, IndexTime& time) {
    const IndexTime current = now();
    if (wallMilliseconds > current.wallMilliseconds)
        return false;
    // Older than the largest data age a query can ask for is as old as that.
    constexpr int64_t kOldest = int64_t{INT32_MAX} * 1000;
    const int64_t age = wallMilliseconds < current.wallMilliseconds - kOldest
                            ? kOldest
                            : current.wallMilliseconds - wallMilliseconds;
    time.wallMilliseconds = wallMilliseconds;
    time.monotonic = current.monotonic - std::chrono::milliseconds(age);
    return true;
}

bool youngerThan(const IndexTime& time, int maxDataAge) {
    return maxDataAge > 0 && BootClock::now() - time.monotonic < std::chrono::seconds(maxDataAge);
}

Index::Index(IndexView view, IndexKey key, IndexTime builtAt, std::shared_ptr<const void> storage)
    : m_View(view), m_Key(std::move(key)), m_BuiltAt(builtAt), m_Storage(std::move(storage)) {}

const IndexDirectory& Index::directoryRecord(uint32_t directory) const {
    return directoryAt(m_View, directory);
}

const IndexFile& Index::fileRecord(uint32_t file) const { return fileAt(m_View, file); }

int64_t Index::ageMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(BootClock::now() - m_BuiltAt.monotonic)
        .count();
}

bool Index::wellFormed(const IndexView& view, const Deadline& deadline) {
    if (view.rootCount > view.directoryCount || (view.bucketCount & (view.bucketCount - 1)) != 0)
        return false;
    uint32_t nextFile = 0;
    ClockCheck clock(deadline);
    for (uint32_t d = 0; d < view.directoryCount; ++d) {
        if (clock.passed())
            return false;
        const IndexDirectory& directory = view.directories[d];
        const bool root = d < view.rootCount;
        if (root != (directory.parent == kNoEntry) || (!root && directory.parent >= d))
            return false;
        if (directory.childCount != 0 &&
            (directory.firstChild <= d ||
             !inRange(directory.firstChild, directory.childCount, view.directoryCount)))
            return false;
        if (directory.firstFile != nextFile ||
            !inRange(directory.firstFile, directory.fileCount, view.fileCount))
            return false;
        nextFile += directory.fileCount;
        if (view.packedNames == nullptr &&
            !inRange(directory.nameOffset, directory.nameLength, view.namesSize))
            return false;
    }
    return nextFile == view.fileCount;
}

// Where the index comes from a file, its numbers are checked where they are used, so that a load
// reads no more than the query needs: a directory's children come after it and name it as their
// parent, so a search visits each directory once; a directory's files lie inside the files.
bool Index::childrenInRange(uint32_t directory) const {
    const IndexDirectory& d = directoryRecord(directory);
    return d.childCount == 0 ||
           (d.firstChild > directory && inRange(d.firstChild, d.childCount, m_View.directoryCount));
}

bool Index::filesInRange(const IndexDirectory& directory) const {
    return inRange(directory.firstFile, directory.fileCount, m_View.fileCount);
}

std::string_view Index::nameOf(uint32_t offset, uint32_t length) const {
    return nameIn(m_View, offset, length);
}

uint32_t Index::locate(const ScanRoot& wanted) const {
    for (uint32_t r = 0; r < m_View.rootCount && r < m_Key.roots.size(); ++r) {
        const ScanRoot& root = m_Key.roots[r];
        if (root.reach != wanted.reach || !startsWith(wanted.path, root.path))
            continue;
        if (!root.recursive && wanted.path != root.path)
            continue;
        const uint32_t found = descend(r, std::string_view(wanted.path).substr(root.path.size()));
        if (found != kNoEntry)
            return found;
    }
    return kNoEntry;
}

uint32_t Index::descend(uint32_t from, std::string_view path) const {
    uint32_t current = from;
    for (size_t at = 0; at < path.size() && current != kNoEntry;) {
        const size_t slash = std::min(path.find('/', at), path.size());
        const std::string_view component = path.substr(at, slash - at);
        const IndexDirectory& directory = directoryRecord(current);
        const uint32_t parent = current;
        current = kNoEntry;
        if (!childrenInRange(parent))
            break;
        for (uint32_t c = directory.firstChild; c < directory.firstChild + directory.childCount; ++c) {
            const IndexDirectory& child = directoryRecord(c);
            if (child.parent == parent && nameOf(child.nameOffset, child.nameLength) == component) {
                current = c;
                break;
            }
        }
        at = slash + 1;
    }
    return current;
}

bool Index::holdsWalkedDirectory(std::string_view path) const {
    // Roots may overlap: the directory may have been read under any of them.
    for (uint32_t r = 0; r < m_View.rootCount && r < m_Key.roots.size(); ++r) {
        const std::string& rootPath = m_Key.roots[r].path;
        if (!startsWith(path, rootPath))
            continue;
        const uint32_t found = descend(r, path.substr(rootPath.size()));
        if (found != kNoEntry && (directoryRecord(found).flags & kDirectoryNotRead) == 0)
            return true;
    }
    return false;
}

bool Index::holdsWalkedRoots(const std::vector<ScanRoot>& roots) const {
    for (const ScanRoot& root : roots)
        if (!holdsWalkedDirectory(root.path))
            return false;
    return true;
}

bool Index::covers(const ScanScope& scope) const {
    return m_Key.covers(scope) && holdsWalkedRoots(scope.roots());
}

bool Index::covers(const IndexKey& other) const {
    return m_Key.covers(other) && holdsWalkedRoots(other.roots);
}

bool Index::forEachDirectory(uint32_t root, const DirectoryVisit& visit) const {
    if (root >= m_View.rootCount)
        return true;
    struct Pending {
        std::string path;
        uint32_t directory;
    };
    const IndexDirectory& top = directoryRecord(root);
    std::vector<Pending> level{Pending{std::string(nameOf(top.nameOffset, top.nameLength)), root}};
    while (!level.empty()) {
        std::vector<Pending> below;
        for (const Pending& here : level) {
            const IndexDirectory& directory = directoryRecord(here.directory);
            if (!visit(here.path, directory.stamp, (directory.flags & kDirectoryNotRead) == 0))
                return false;
            if (!childrenInRange(here.directory))
                continue;
            for (uint32_t c = directory.firstChild; c < directory.firstChild + directory.childCount; ++c) {
                const IndexDirectory& child = directoryRecord(c);
                if (child.parent != here.directory)
                    continue;
                below.push_back(
                    Pending{here.path + std::string(nameOf(child.nameOffset, child.nameLength)) + "/", c});
            }
        }
        level = std::move(below);
    }
    return true;
}

bool Index::search(const NameTest& names, const ScanScope& scope, const Deadline& deadline,
                   IndexMatchSink& sink, unsigned threads) const {
    if (names.onlyLiterals() &&
        ((m_View.bucketCount != 0 && m_View.chain != nullptr) || m_View.packedRecords != nullptr))
        return searchLiterals(names, scope, deadline, sink);
    if (isWholeIndex(scope))
        return scanAllFiles(names, threads, deadline, sink);
    for (const ScanRoot& root : scope.roots()) {
        const uint32_t start = locate(root);
        if (start != kNoEntry && !searchTree(start, root.path, root.recursive, names, scope, deadline, sink))
            return false;
    }
    return true;
}

// Depth first with an explicit stack: a tree of any depth takes no call stack. Each entry holds
// the length of its parent's path, which is still the prefix of the buffer when it is popped.
bool Index::searchTree(uint32_t start, const std::string& startPath, bool recursive, const NameTest& names,
                       const ScanScope& scope, const Deadline& deadline, IndexMatchSink& sink) const {
    struct Pending {
        uint32_t directory;
        size_t parentLength;
    };
    std::vector<Pending> stack{{start, 0}};
    std::string path;
    ClockCheck clock(deadline);
    while (!stack.empty()) {
        const Pending pending = stack.back();
        stack.pop_back();
        const IndexDirectory& directory = directoryRecord(pending.directory);
        if (pending.directory == start) {
            path = startPath;
        } else {
            path.resize(pending.parentLength);
            path.append(nameOf(directory.nameOffset, directory.nameLength)).push_back('/');
            if (scope.prunes(path))
                continue;
        }
        if (!filesInRange(directory))
            continue;
        if (clock.passed(1 + directory.fileCount))
            return false;
        if (!scope.hidesFilesOf(path)) {
            const uint32_t end = directory.firstFile + directory.fileCount;
            const bool filtered = names.hasLastByteFilter();
            for (uint32_t f = directory.firstFile; f != end; ++f) {
                const IndexFile& file = fileRecord(f);
                if (filtered && !names.lastByteAllowed(file.lastByte))
                    continue;
                const std::string_view name = nameOf(file.nameOffset, file.nameLength);
                if (names.matches(name) && !sink.onMatch(path, name, factsOf(pending.directory, file.type)))
                    break;
            }
        }
        if (!recursive || !childrenInRange(pending.directory))
            continue;
        for (uint32_t c = directory.firstChild + directory.childCount; c-- > directory.firstChild;)
            if (directoryRecord(c).parent == pending.directory)
                stack.push_back(Pending{c, path.size()});
    }
    return true;
}

// The query asks for exactly what the index holds: every file is in scope.
bool Index::isWholeIndex(const ScanScope& scope) const {
    if (scope.hidesAnyFiles() || scope.prunedPaths() != m_Key.pruned ||
        scope.roots().size() != m_Key.roots.size())
        return false;
    for (size_t i = 0; i < m_Key.roots.size(); ++i) {
        const ScanRoot& a = scope.roots()[i];
        const ScanRoot& b = m_Key.roots[i];
        if (a.path != b.path || a.recursive != b.recursive || a.reach != b.reach)
            return false;
    }
    return true;
}

// The files array in slices, several per thread, each thread taking the next one free; the
// matches in file order, which is directory order, so each directory's path is built once. A
// sink that takes parts gets each slice's matches into its part on the slice's thread; any other
// gets them all here after, slice by slice.
bool Index::scanAllFiles(const NameTest& names, unsigned threads, const Deadline& deadline,
                         IndexMatchSink& sink) const {
    constexpr uint32_t kFilesPerThread = 8192;
    // Slices small enough that the last ones taken, which the search waits for, are short:
    // what a slice costs depends on the stats of its directories, which no count foresees.
    constexpr unsigned kSlicesPerThread = 8;
    const uint32_t fileCount = m_View.fileCount;
    const unsigned threadCount = std::max(1u, std::min(threads, fileCount / kFilesPerThread));
    const unsigned slices = threadCount == 1 ? 1 : threadCount * kSlicesPerThread;
    const std::vector<uint32_t> bounds = fileSlices(slices);
    std::atomic<bool> timedOut{false};
    // An index file is matched name by name, each distinct name once, and the files of the names
    // that pass are marked: its files need not be decoded. `matchedName` holds the number of a
    // file's name in `matched` plus one, or zero where the file does not match.
    const bool byName = m_View.packedRecords != nullptr && !names.matchesAnything();
    std::vector<std::string> matched;
    std::unique_ptr<std::atomic<uint32_t>[]> matchedName;
    std::unique_ptr<std::atomic<uint8_t>[]> matchedType;
    if (byName) {
        matchedName.reset(new std::atomic<uint32_t>[fileCount]());
        matchedType.reset(new std::atomic<uint8_t>[fileCount]());
        if (!matchNames(names, threadCount, deadline, matched, matchedName.get(), matchedType.get()))
            return false;
    }
    auto scan = [&](size_t slice, std::vector<uint32_t>& found) {
        const uint32_t begin = bounds[slice];
        const uint32_t end = bounds[slice + 1];
        if (names.matchesAnything()) {
            found.resize(end - begin);
            std::iota(found.begin(), found.end(), begin);
            return;
        }
        if (byName) {
            for (uint32_t f = begin; f < end; ++f)
                if (matchedName[f].load(std::memory_order_relaxed) != 0)
                    found.push_back(f);
            return;
        }
        const bool filtered = names.hasLastByteFilter();
        ClockCheck clock(deadline);
        for (uint32_t f = begin; f < end; ++f) {
            if (clock.passed() || timedOut.load(std::memory_order_relaxed)) {
                timedOut.store(true, std::memory_order_relaxed);
                return;
            }
            const IndexFile& file = fileRecord(f);
            if (filtered && !names.lastByteAllowed(file.lastByte))
                continue;
            if (names.matches(nameOf(file.nameOffset, file.nameLength)))
                found.push_back(f);
        }
    };
    // The directories from the one of file `first` to the one of file `last`.
    auto directoriesFromTo = [&](uint32_t first, uint32_t last) -> uint32_t {
        const uint32_t from = directoryOfFile(first);
        const uint32_t to = directoryOfFile(last);
        return from == kNoEntry || to == kNoEntry || to < from ? 0 : to - from + 1;
    };
    auto directoriesSpanned = [&](const std::vector<uint32_t>& files) -> size_t {
        return files.empty() ? 0 : directoriesFromTo(files.front(), files.back());
    };
    auto emit = [&](const std::vector<uint32_t>& files, IndexMatchSink& to) {
        uint32_t directory = kNoEntry;
        uint32_t directoryEnd = 0;     // its files end here
        uint32_t pathHolds = kNoEntry; // the directory whose path `path` holds
        bool skipping = false;         // the sink takes no more of the directory's matches
        std::string path;
        ClockCheck clock(deadline);
        for (const uint32_t f : files) {
            if (clock.passed() || timedOut.load(std::memory_order_relaxed)) {
                timedOut.store(true, std::memory_order_relaxed);
                return;
            }
            if (directory == kNoEntry || f >= directoryEnd) {
                directory = directoryOfFile(f);
                if (directory == kNoEntry)
                    continue;
                directoryEnd = directoryRecord(directory).firstFile + directoryRecord(directory).fileCount;
                pathHolds = pathAfter(pathHolds, directory, path) ? directory : kNoEntry;
                skipping = pathHolds == kNoEntry;
                if (skipping || clock.passed(path.size()))
                    continue;
            } else if (skipping) {
                continue;
            }
            if (byName) {
                skipping = !to.onMatch(path, matched[matchedName[f].load(std::memory_order_relaxed) - 1],
                                       factsOf(directory, matchedType[f].load(std::memory_order_relaxed)));
                continue;
            }
            const IndexFile& file = fileRecord(f);
            skipping =
                !to.onMatch(path, nameOf(file.nameOffset, file.nameLength), factsOf(directory, file.type));
        }
    };

    // One slice too goes to a part: a part takes its matches while the index is searched.
    const std::vector<IndexMatchSink*> parts = sink.splitInto(slices);
    if (parts.size() == slices) {
        // The slices of most directories first: a sink may stat each directory, which costs more
        // than the weight the slices were cut by, and the last slices taken should be short.
        std::vector<uint32_t> order(slices);
        std::vector<uint32_t> directories(slices, 0);
        for (uint32_t slice = 0; slice < slices; ++slice) {
            order[slice] = slice;
            if (bounds[slice] < bounds[slice + 1])
                directories[slice] = directoriesFromTo(bounds[slice], bounds[slice + 1] - 1);
        }
        std::stable_sort(order.begin(), order.end(),
                         [&](uint32_t a, uint32_t b) { return directories[a] > directories[b]; });
        shareSlices(slices, threadCount, [&](size_t taken) {
            const size_t slice = order[taken];
            std::vector<uint32_t> found;
            scan(slice, found);
            parts[slice]->expectMatches(found.size(), directoriesSpanned(found));
            emit(found, *parts[slice]);
        });
        return !timedOut.load();
    }
    std::vector<std::vector<uint32_t>> found(slices);
    shareSlices(slices, threadCount, [&](size_t slice) { scan(slice, found[slice]); });
    if (timedOut.load())
        return false;
    size_t matches = 0;
    size_t directories = 0;
    for (const std::vector<uint32_t>& slice : found) {
        matches += slice.size();
        directories += directoriesSpanned(slice);
    }
    sink.expectMatches(matches, directories);
    for (const std::vector<uint32_t>& slice : found)
        emit(slice, sink);
    return !timedOut.load();
}

// The names of an index file that pass the test, read a block of them at a time on each thread,
// into `matched`; then each file of those names marked with the number of its name plus one,
// and its type: each file has one name, so no two threads mark the same file. False when the
// deadline passed first.
bool Index::matchNames(const NameTest& names, unsigned threads, const Deadline& deadline,
                       std::vector<std::string>& matched, std::atomic<uint32_t>* matchedName,
                       std::atomic<uint8_t>* matchedType) const {
    constexpr uint32_t kBlocksPerSlice = 32;
    const PackedNames& packed = *m_View.packedNames;
    const uint32_t blocks = packed.blockCount();
    const size_t slices = (size_t{blocks} + kBlocksPerSlice - 1) / kBlocksPerSlice;
    const bool filtered = names.hasLastByteFilter();
    std::atomic<bool> timedOut{false};
    std::vector<std::vector<std::pair<uint32_t, std::string>>> found(slices);
    shareSlices(slices, threads, [&](size_t slice) {
        ClockCheck clock(deadline);
        const uint32_t end = static_cast<uint32_t>(std::min<size_t>(blocks, (slice + 1) * kBlocksPerSlice));
        for (auto block = static_cast<uint32_t>(slice * kBlocksPerSlice); block < end; ++block) {
            if (clock.passed() || timedOut.load(std::memory_order_relaxed)) {
                timedOut.store(true, std::memory_order_relaxed);
                return;
            }
            // Read through rather than unpacked: most names are read once, and most blocks hold
            // none that match.
            packed.forEachName(block, [&](uint32_t place, std::string_view name) {
                if (!name.empty() &&
                    (!filtered || names.lastByteAllowed(static_cast<uint8_t>(name.back()))) &&
                    names.matches(name))
                    found[slice].emplace_back((block << PackedNames::kBlockBits) | place, std::string(name));
            });
        }
    });
    if (timedOut.load())
        return false;
    std::vector<uint32_t> entries;
    for (auto& slice : found)
        for (auto& name : slice) {
            entries.push_back(name.first);
            matched.push_back(std::move(name.second));
        }
    shareSlices(entries.size(), threads, [&](size_t n) {
        std::vector<PackedRecords::NamedFile> files;
        m_View.packedRecords->filesNamed(entries[n], files);
        ClockCheck clock(deadline);
        if (clock.passed(files.size()))
            timedOut.store(true, std::memory_order_relaxed);
        for (const PackedRecords::NamedFile& file : files) {
            matchedName[file.file].store(static_cast<uint32_t>(n + 1), std::memory_order_relaxed);
            matchedType[file.file].store(file.type, std::memory_order_relaxed);
        }
    });
    return !timedOut.load();
}

// Slices of the files array that end where a directory's files begin, each with about the same
// files and directories: a directory costs its path, and for some sinks a stat, about as much as
// sixteen files. An index file is cut at its file marks instead, which reads a few directories
// rather than all of them.
std::vector<uint32_t> Index::fileSlices(unsigned slices) const {
    if (m_View.fileMarks != nullptr) {
        const uint32_t marks = fileMarkCount(m_View.fileCount);
        std::vector<uint32_t> bounds{0};
        for (unsigned slice = 1; slice < slices; ++slice) {
            const uint32_t mark = static_cast<uint32_t>(uint64_t{marks} * slice / slices);
            const uint32_t directory = mark < marks ? m_View.fileMarks[mark] : kNoEntry;
            const uint32_t first =
                directory < m_View.directoryCount ? directoryRecord(directory).firstFile : 0;
            if (first > bounds.back() && first <= m_View.fileCount)
                bounds.push_back(first);
        }
        while (bounds.size() <= slices)
            bounds.push_back(m_View.fileCount);
        return bounds;
    }
    constexpr uint64_t kDirectoryWeight = 16;
    uint64_t total = 0;
    for (uint32_t d = 0; d < m_View.directoryCount; ++d)
        if (directoryRecord(d).fileCount != 0)
            total += directoryRecord(d).fileCount + kDirectoryWeight;
    std::vector<uint32_t> bounds{0};
    uint64_t done = 0;
    for (uint32_t d = 0; d < m_View.directoryCount && bounds.size() < slices; ++d) {
        const IndexDirectory& directory = directoryRecord(d);
        if (directory.fileCount == 0)
            continue;
        if (done >= total * bounds.size() / slices && directory.firstFile > bounds.back() &&
            directory.firstFile <= m_View.fileCount)
            bounds.push_back(directory.firstFile);
        done += directory.fileCount + kDirectoryWeight;
    }
    while (bounds.size() <= slices)
        bounds.push_back(m_View.fileCount);
    return bounds;
}

IndexMatchFacts Index::factsOf(uint32_t directory, uint8_t type) const {
    const DirectoryStamp& stamp = directoryRecord(directory).stamp;
    return IndexMatchFacts{static_cast<EntryType>(type), stamp.known() ? &stamp : nullptr, &m_View,
                           directory};
}

uint32_t Index::directoryOfFile(uint32_t file) const {
    // The last directory in [from, to) whose files begin at or before `file`.
    auto search = [this, file](uint32_t from, uint32_t to) -> uint32_t {
        while (from < to) {
            const uint32_t middle = from + (to - from) / 2;
            if (file < directoryRecord(middle).firstFile)
                to = middle;
            else
                from = middle + 1;
        }
        return from == 0 ? kNoEntry : from - 1;
    };
    if (m_View.fileMarks != nullptr && file < m_View.fileCount) {
        // Between the directories of the marks around the file; a damaged mark is passed over.
        const uint32_t mark = file >> kFileMarkBits;
        const uint32_t from = m_View.fileMarks[mark];
        const uint32_t to =
            mark + 1 < fileMarkCount(m_View.fileCount) ? m_View.fileMarks[mark + 1] : kNoEntry;
        const uint32_t end = to < m_View.directoryCount ? to + 1 : m_View.directoryCount;
        if (from < end) {
            const uint32_t found = search(from, end);
            if (found != kNoEntry && found >= from && directoryRecord(found).firstFile <= file &&
                file - directoryRecord(found).firstFile < directoryRecord(found).fileCount)
                return found;
        }
    }
    return search(0, m_View.directoryCount);
}

// `path` holds the path of `previous` (or anything, for kNoEntry): a sibling of it, which in the
// breadth-first order of the directories the next one mostly is, changes only the last name.
bool Index::pathAfter(uint32_t previous, uint32_t directory, std::string& path) const {
    if (previous != kNoEntry) {
        const IndexDirectory& was = directoryRecord(previous);
        const IndexDirectory& now = directoryRecord(directory);
        // Only where the last name of `path` is the one the index gives `previous`: a damaged
        // name may be shorter than its length says.
        const std::string_view name = nameOf(now.nameOffset, now.nameLength);
        if (was.parent == now.parent && was.parent != kNoEntry && now.parent < directory &&
            name.size() == now.nameLength && path.size() > was.nameLength &&
            nameOf(was.nameOffset, was.nameLength).size() == was.nameLength) {
            path.resize(path.size() - was.nameLength - 1);
            path.append(nameOf(now.nameOffset, now.nameLength)).push_back('/');
            return true;
        }
    }
    return pathOf(directory, path);
}

// Into `path`, whose room the next directory reuses: the root's name is its whole path, and
// each name below it ends with "/". False, leaving `path` as it was, where the parents do not
// lead up to a root: each parent must come before its child.
bool Index::pathOf(uint32_t directory, std::string& path) const {
    size_t length = 0;
    uint32_t root = directory;
    for (uint32_t parent; (parent = directoryRecord(root).parent) != kNoEntry; root = parent) {
        length += directoryRecord(root).nameLength + 1;
        if (parent >= root || length > kLongestPath)
            return false;
    }
    const IndexDirectory& top = directoryRecord(root);
    if (root >= m_View.rootCount || top.nameLength > kLongestPath)
        return false;
    path.resize(top.nameLength + length);
    char* end = &path[0] + path.size();
    for (uint32_t d = directory; d != root; d = directoryRecord(d).parent) {
        const IndexDirectory& below = directoryRecord(d);
        *--end = '/';
        end -= below.nameLength;
        nameOf(below.nameOffset, below.nameLength).copy(end, below.nameLength);
    }
    nameOf(top.nameOffset, top.nameLength).copy(&path[0], top.nameLength);
    return true;
}

// Exact names: through the buckets, or the files of the name where an index file keeps them;
// then each file's directory is checked against the scope.
bool Index::searchLiterals(const NameTest& names, const ScanScope& scope, const Deadline& deadline,
                           IndexMatchSink& sink) const {
    ClockCheck clock(deadline);
    std::string path;
    auto offer = [&](uint32_t f, uint8_t type, const std::string& literal) {
        const uint32_t directory = directoryOfFile(f);
        if (directory == kNoEntry || !pathOf(directory, path))
            return true;
        // Building a deep path costs its length.
        if (clock.passed(path.size()))
            return false;
        bool inScope = false;
        for (const ScanRoot& root : scope.roots())
            if (root.recursive ? startsWith(path, root.path) : path == root.path) {
                inScope = true;
                break;
            }
        if (inScope && !scope.prunesPathOrParent(path) && !scope.hidesFilesOf(path))
            static_cast<void>(sink.onMatch(path, literal, factsOf(directory, type)));
        return true;
    };
    std::vector<PackedRecords::NamedFile> named;
    for (const std::string& literal : names.literals()) {
        if (m_View.packedRecords != nullptr) {
            m_View.packedRecords->filesNamed(m_View.packedNames->find(literal), named);
            for (const PackedRecords::NamedFile& file : named)
                if (clock.passed() || !offer(file.file, file.type, literal))
                    return false;
            continue;
        }
        const uint32_t bucket = hashName(literal.data(), literal.size()) & (m_View.bucketCount - 1);
        uint32_t steps = 0;
        for (uint32_t f = m_View.buckets[bucket]; f < m_View.fileCount && steps++ < m_View.fileCount;
             f = m_View.chain[f]) {
            if (clock.passed())
                return false;
            const IndexFile& file = fileRecord(f);
            if (nameOf(file.nameOffset, file.nameLength) == literal && !offer(f, file.type, literal))
                return false;
        }
    }
    return true;
}

} // namespace fsscan
