#include "index/IndexBuilder.h"

#include "base/LargeAllocator.h"
#include "base/UniqueFd.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <type_traits>
#include <utility>

namespace fsscan {

namespace {

// Elements made by resize are left as the allocator gives them: a page is touched only when
// the build writes its entries.
template <typename T> struct Unfilled : base::LargeAllocator<T> {
    // Without this, the rebind inherited from std::allocator, where the library has one, would
    // hand a container a plain std::allocator, and the construct below would be lost.
    template <typename U> struct rebind { using other = Unfilled<U>; };
    Unfilled() = default;
    template <typename U> Unfilled(const Unfilled<U>&) {}
    // No parentheses after U: this default-initializes, while U() would zero the entry and touch
    // its page. An entry's plain members hold no defined value until finish assigns them.
    template <typename U> void construct(U* p) { ::new (static_cast<void*>(p)) U; }
    template <typename U, typename... Args> void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

// Everything the view shows, owned in one place.
// Its memory goes back to the system when a merge replaces the index.
struct IndexStorage {
    std::vector<IndexDirectory, base::LargeAllocator<IndexDirectory>> directories;
    std::vector<IndexFile, Unfilled<IndexFile>> files;
    std::basic_string<char, std::char_traits<char>, base::LargeAllocator<char>> names;
    std::vector<uint32_t, base::LargeAllocator<uint32_t>> buckets;
    std::vector<uint32_t, base::LargeAllocator<uint32_t>> chain;
};

// Gives the arrays' memory back now rather than at the end of the build, whose peak is later.
template <typename... Vectors> void freeAll(Vectors&... vectors) {
    (std::decay_t<Vectors>().swap(vectors), ...);
}

// Up to four files to a bucket on average: a look-up passes a few names more, and the buckets
// take a byte per file. Most names that a look-up asks for are held by many files anyway.
uint32_t bucketCountFor(size_t files) {
    uint32_t count = 1;
    while (count * size_t{4} < files && count < (1u << 31))
        count <<= 1;
    return count;
}

} // namespace

// Directory numbers below the number of roots belong to the roots, so entered directories are
// numbered from there. The scope is held by reference and must outlive the builder.
IndexBuilder::IndexBuilder(const ScanScope& scope, unsigned threads)
    : m_Scope(scope), m_Workers(threads == 0 ? 1 : threads),
      m_NextDirectory(static_cast<uint32_t>(scope.roots().size())) {}

std::vector<WalkRoot> IndexBuilder::walkRoots() const {
    std::vector<WalkRoot> roots;
    for (size_t i = 0; i < m_Scope.roots().size(); ++i) {
        const ScanRoot& root = m_Scope.roots()[i];
        roots.push_back(WalkRoot::of(root.path, root.realPath, root.recursive, i));
    }
    return roots;
}

void IndexBuilder::stampRoots() {
    m_RootStamps.assign(m_Scope.roots().size(), DirectoryStamp{});
    for (size_t i = 0; i < m_Scope.roots().size(); ++i) {
        const base::UniqueFd fd(
            ::open(m_Scope.roots()[i].path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
        // A root that cannot be opened or stamped is no error; it goes without a stamp, and a
        // half-filled one is not kept.
        if (!fd || !stampOpenDirectory(fd.get(), m_RootStamps[i]))
            m_RootStamps[i] = DirectoryStamp{};
    }
}

void IndexBuilder::carryStamp(uint64_t cookie, const DirectoryStamp& stamp) {
    if (stamp.known())
        m_CarriedStamps.emplace_back(static_cast<uint32_t>(cookie), stamp);
}

// A name that does not fit in the rest of the block opens a new one, so it is never split and must
// be no longer than a block. With 262140 bytes used, a 10-byte name goes to the next block. Offset
// 100 in block 3 gives 3 << 18 | 100 = 786532.
uint32_t IndexBuilder::NameBlocks::append(std::string_view name) {
    if (m_Blocks.empty() || m_Used.back() + name.size() > kBlockSize) {
        m_Blocks.emplace_back(new char[kBlockSize]);
        m_Used.push_back(0);
    }
    const uint32_t offset = m_Used.back();
    std::memcpy(m_Blocks.back().get() + offset, name.data(), name.size());
    m_Used.back() += static_cast<uint32_t>(name.size());
    return static_cast<uint32_t>((m_Blocks.size() - 1) << kOffsetBits) | offset;
}

void IndexBuilder::NameBlocks::clear() {
    m_Blocks.clear();
    m_Blocks.shrink_to_fit();
    m_Used.clear();
}

void IndexBuilder::visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                              size_t count) {
    Worker& own = m_Workers[worker];
    // The run and its files go in together, in the same order, because finish pairs the two lists
    // by position alone. Names must not be empty, since their last byte is read.
    own.runs.push_back(RawRun{static_cast<uint32_t>(directory.cookie), static_cast<uint32_t>(count)});
    for (size_t i = 0; i < count; ++i) {
        const WalkEntry& entry = entries[i];
        own.files.push_back(RawFile{own.names.append(entry.name), static_cast<uint16_t>(entry.name.size()),
                                    static_cast<uint8_t>(entry.type), static_cast<uint8_t>(entry.name.back()),
                                    static_cast<uint32_t>(entry.inode)});
    }
}

bool IndexBuilder::enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path,
                                  std::string_view name, uint64_t& cookie) {
    if (m_Scope.prunes(path))
        return false;
    Worker& own = m_Workers[worker];
    // Relaxed order is enough: the counter only has to give each directory a different number and
    // publishes no other data.
    const uint32_t id = m_NextDirectory.fetch_add(1, std::memory_order_relaxed);
    DirectoryStamp stamp;
    // The name is a zero-terminated directory entry when the walk gives an open parent.
    if (parent.fd < 0 || !stampDirectoryEntry(parent.fd, name.data(), stamp))
        stamp = DirectoryStamp{};
    own.directories.push_back(RawDirectory{id, static_cast<uint32_t>(parent.cookie), own.names.append(name),
                                           static_cast<uint32_t>(name.size()), stamp});
    cookie = id;
    return true;
}

bool IndexBuilder::crossMount(const Mount& mount, uint32_t root) {
    return m_Scope.enters(mount, m_Scope.roots()[root].reach);
}

void IndexBuilder::skipDirectory(unsigned worker, uint64_t cookie) {
    m_Workers[worker].notRead.push_back(static_cast<uint32_t>(cookie));
}

// Walk order is the workers' order; the layout wants breadth-first numbers, so that children
// are consecutive, and each directory's files in one run. Memory stays near one copy of the
// names and of the entries: name blocks are freed as they are copied, the walk's file records
// chunk by chunk as they are placed (the index's files are not filled beforehand, so their
// pages come as the records go), and the buckets come last.
std::shared_ptr<const Index> IndexBuilder::finish(const IndexTime& builtAt, const Deadline& deadline) {
    // The loops look at the clock as they go; once it has passed they only run out, and the
    // index is dropped before the next loop.
    ClockCheck clock(deadline);
    bool late = false;
    auto tooLate = [&clock, &late](uint64_t steps = 1) { return late || (late = clock.passed(steps)); };
    const uint32_t rootCount = static_cast<uint32_t>(m_Scope.roots().size());
    const uint32_t directoryCount = m_NextDirectory.load();
    auto storage = std::make_shared<IndexStorage>();

    // Names first: per worker and block, where its bytes now start in the index.
    size_t nameBytes = 0;
    for (const Worker& worker : m_Workers)
        for (size_t b = 0; b < worker.names.blockCount(); ++b)
            nameBytes += worker.names.block(b).size();
    for (const ScanRoot& root : m_Scope.roots())
        nameBytes += root.path.size();
    storage->names.reserve(nameBytes);
    std::vector<std::vector<uint32_t>> blockStart(m_Workers.size());
    for (size_t w = 0; w < m_Workers.size(); ++w) {
        NameBlocks& names = m_Workers[w].names;
        for (size_t b = 0; b < names.blockCount(); ++b) {
            if (tooLate(names.block(b).size() / 16))
                return nullptr;
            blockStart[w].push_back(static_cast<uint32_t>(storage->names.size()));
            storage->names.append(names.block(b));
        }
        names.clear();
    }
    auto placed = [&blockStart](size_t worker, uint32_t reference) {
        return blockStart[worker][reference >> NameBlocks::kOffsetBits] +
               (reference & (NameBlocks::kBlockSize - 1));
    };

    struct Source {
        uint32_t parent = kNoEntry;
        uint32_t nameOffset = 0;
        uint32_t nameLength = 0;
        DirectoryStamp stamp;
    };
    std::vector<Source> sources(directoryCount);
    for (uint32_t r = 0; r < rootCount; ++r) {
        if (!m_RootStamps.empty())
            sources[r].stamp = m_RootStamps[r];
        sources[r].nameOffset = static_cast<uint32_t>(storage->names.size());
        sources[r].nameLength = static_cast<uint32_t>(m_Scope.roots()[r].path.size());
        storage->names.append(m_Scope.roots()[r].path);
    }
    size_t fileCount = 0;
    for (size_t w = 0; w < m_Workers.size(); ++w) {
        m_Workers[w].directories.forEach([&](const RawDirectory& raw) {
            if (!tooLate())
                sources[raw.id] = Source{raw.parent, placed(w, raw.name), raw.nameLength, raw.stamp};
        });
        m_Workers[w].directories.release();
        fileCount += m_Workers[w].files.size();
    }
    for (const auto& carried : m_CarriedStamps)
        if (carried.first < directoryCount)
            sources[carried.first].stamp = carried.second;
    std::vector<bool> notRead(directoryCount, false);
    for (const Worker& worker : m_Workers)
        for (const uint32_t id : worker.notRead)
            if (id < directoryCount)
                notRead[id] = true;
    if (late)
        return nullptr;

    // Children of each directory, by old number.
    std::vector<uint32_t> childStart(directoryCount + 1, 0);
    for (uint32_t d = rootCount; d < directoryCount; ++d)
        ++childStart[sources[d].parent + 1];
    for (uint32_t d = 0; d < directoryCount; ++d)
        childStart[d + 1] += childStart[d];
    std::vector<uint32_t> children(childStart[directoryCount]);
    {
        std::vector<uint32_t> fill(childStart.begin(), childStart.end() - 1);
        for (uint32_t d = rootCount; d < directoryCount; ++d)
            children[fill[sources[d].parent]++] = d;
    }

    // New numbers in breadth-first order.
    std::vector<uint32_t> order;
    order.reserve(directoryCount);
    std::vector<uint32_t> renumber(directoryCount, kNoEntry);
    for (uint32_t r = 0; r < rootCount; ++r) {
        renumber[r] = r;
        order.push_back(r);
    }
    for (size_t i = 0; i < order.size(); ++i) {
        if (tooLate())
            return nullptr;
        for (uint32_t k = childStart[order[i]]; k < childStart[order[i] + 1]; ++k) {
            renumber[children[k]] = static_cast<uint32_t>(order.size());
            order.push_back(children[k]);
        }
    }

    // Files of each directory, by old number.
    std::vector<uint32_t> fileFill(directoryCount, 0);
    for (const Worker& worker : m_Workers)
        worker.runs.forEach([&](const RawRun& run) {
            if (!tooLate())
                fileFill[run.directory] += run.count;
        });
    if (late)
        return nullptr;

    storage->directories.resize(order.size());
    uint32_t nextFile = 0;
    for (uint32_t n = 0; n < order.size(); ++n) {
        if (tooLate())
            return nullptr;
        const uint32_t old = order[n];
        const Source& source = sources[old];
        IndexDirectory& directory = storage->directories[n];
        directory.parent = source.parent == kNoEntry ? kNoEntry : renumber[source.parent];
        directory.nameOffset = source.nameOffset;
        directory.nameLength = source.nameLength;
        const uint32_t firstChildOld = childStart[old];
        directory.childCount = childStart[old + 1] - firstChildOld;
        directory.firstChild = directory.childCount == 0 ? 0 : renumber[children[firstChildOld]];
        directory.firstFile = nextFile;
        directory.fileCount = fileFill[old];
        directory.flags = notRead[old] ? kDirectoryNotRead : 0;
        directory.stamp =
            source.stamp.settledBefore(builtAt.wallMilliseconds) ? source.stamp : DirectoryStamp{};
        fileFill[old] = nextFile;
        nextFile += directory.fileCount;
    }
    // Only the files' places are needed from here on.
    freeAll(sources, children, childStart, order, renumber, notRead);

    storage->files.resize(fileCount);
    for (size_t w = 0; w < m_Workers.size(); ++w) {
        const ChunkedArray<RawRun>& runs = m_Workers[w].runs;
        size_t run = 0;
        uint32_t left = 0;
        uint32_t* at = nullptr;
        m_Workers[w].files.drain([&](const RawFile& raw) {
            if (tooLate())
                return;
            for (; left == 0; ++run) {
                at = &fileFill[runs[run].directory];
                left = runs[run].count;
            }
            --left;
            storage->files[(*at)++] =
                IndexFile{placed(w, raw.name), raw.nameLength, raw.type, raw.lastByte, raw.inode};
        });
        m_Workers[w].runs.release();
    }
    m_Workers.clear();
    freeAll(fileFill, blockStart);
    if (late)
        return nullptr;
    storage->buckets.assign(bucketCountFor(fileCount), kNoEntry);
    storage->chain.assign(fileCount, kNoEntry);
    const uint32_t mask = static_cast<uint32_t>(storage->buckets.size() - 1);
    for (uint32_t f = static_cast<uint32_t>(fileCount); f-- > 0;) {
        if (tooLate())
            return nullptr;
        const IndexFile& file = storage->files[f];
        const uint32_t bucket = hashName(storage->names.data() + file.nameOffset, file.nameLength) & mask;
        storage->chain[f] = storage->buckets[bucket];
        storage->buckets[bucket] = f;
    }

    IndexView view;
    view.directories = storage->directories.data();
    view.directoryCount = static_cast<uint32_t>(storage->directories.size());
    view.rootCount = rootCount;
    view.files = storage->files.data();
    view.fileCount = static_cast<uint32_t>(fileCount);
    view.names = storage->names.data();
    view.namesSize = storage->names.size();
    view.buckets = storage->buckets.data();
    view.bucketCount = static_cast<uint32_t>(storage->buckets.size());
    view.chain = storage->chain.data();
    return std::make_shared<const Index>(view, IndexKey::of(m_Scope), builtAt, std::move(storage));
}

} // namespace fsscan
