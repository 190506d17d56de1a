#include "index/IndexBuilder.h"

#include <algorithm>

namespace fsscan {

namespace {

// Everything the view shows, owned in one place.
struct IndexStorage {
    std::vector<IndexDirectory> directories;
    std::vector<IndexFile> files;
    std::string names;
    std::vector<uint32_t> buckets;
    std::vector<uint32_t> chain;
};

uint32_t bucketCountFor(size_t files) {
    uint32_t count = 1;
    while (count < files + files / 2 && count < (1u << 31))
        count <<= 1;
    return count;
}

} // namespace

IndexBuilder::IndexBuilder(const ScanScope& scope, unsigned threads)
    : m_Scope(scope), m_Workers(threads == 0 ? 1 : threads),
      m_NextDirectory(static_cast<uint32_t>(scope.roots().size())) {}

std::vector<WalkRoot> IndexBuilder::walkRoots() const {
    std::vector<WalkRoot> roots;
    for (size_t i = 0; i < m_Scope.roots().size(); ++i)
        roots.push_back(WalkRoot{m_Scope.roots()[i].path, m_Scope.roots()[i].recursive, i});
    return roots;
}

void IndexBuilder::visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                              size_t count) {
    Worker& own = m_Workers[worker];
    for (size_t i = 0; i < count; ++i) {
        const WalkEntry& entry = entries[i];
        own.files.push_back(RawFile{static_cast<uint32_t>(directory.cookie), static_cast<uint32_t>(own.names.size()),
                                    static_cast<uint16_t>(entry.name.size()), static_cast<uint8_t>(entry.type),
                                    static_cast<uint32_t>(entry.inode)});
        own.names.append(entry.name);
    }
}

bool IndexBuilder::enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path,
                                  std::string_view name, uint64_t& cookie) {
    if (m_Scope.prunes(path))
        return false;
    Worker& own = m_Workers[worker];
    const uint32_t id = m_NextDirectory.fetch_add(1, std::memory_order_relaxed);
    own.directories.push_back(RawDirectory{id, static_cast<uint32_t>(parent.cookie),
                                           static_cast<uint32_t>(own.names.size()), static_cast<uint32_t>(name.size())});
    own.names.append(name);
    cookie = id;
    return true;
}

bool IndexBuilder::crossMount(const Mount& mount, uint32_t root) {
    return m_Scope.enters(mount, m_Scope.roots()[root].reach);
}

// Walk order is the workers' order; the layout wants breadth-first numbers, so that children
// are consecutive, and each directory's files in one run.
std::shared_ptr<const Index> IndexBuilder::finish(int64_t builtAt) {
    const uint32_t rootCount = static_cast<uint32_t>(m_Scope.roots().size());
    const uint32_t directoryCount = m_NextDirectory.load();
    struct Source {
        uint32_t parent = kNoEntry;
        const char* name = nullptr;
        uint32_t nameLength = 0;
    };
    std::vector<Source> sources(directoryCount);
    for (uint32_t r = 0; r < rootCount; ++r) {
        sources[r].name = m_Scope.roots()[r].path.data();
        sources[r].nameLength = static_cast<uint32_t>(m_Scope.roots()[r].path.size());
    }
    size_t fileCount = 0;
    for (const Worker& worker : m_Workers) {
        for (const RawDirectory& raw : worker.directories)
            sources[raw.id] = Source{raw.parent, worker.names.data() + raw.nameOffset, raw.nameLength};
        fileCount += worker.files.size();
    }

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
    for (size_t i = 0; i < order.size(); ++i)
        for (uint32_t k = childStart[order[i]]; k < childStart[order[i] + 1]; ++k) {
            renumber[children[k]] = static_cast<uint32_t>(order.size());
            order.push_back(children[k]);
        }

    // Files of each directory, by old number.
    std::vector<uint32_t> filesPer(directoryCount, 0);
    for (const Worker& worker : m_Workers)
        for (const RawFile& file : worker.files)
            ++filesPer[file.directory];

    auto storage = std::make_shared<IndexStorage>();
    storage->directories.resize(order.size());
    storage->files.resize(fileCount);
    size_t nameBytes = 0;
    for (const Worker& worker : m_Workers)
        nameBytes += worker.names.size();
    for (uint32_t r = 0; r < rootCount; ++r)
        nameBytes += sources[r].nameLength;
    storage->names.reserve(nameBytes);

    std::vector<uint32_t> fileFill(directoryCount, 0);
    uint32_t nextFile = 0;
    for (uint32_t n = 0; n < order.size(); ++n) {
        const uint32_t old = order[n];
        const Source& source = sources[old];
        IndexDirectory& directory = storage->directories[n];
        directory.parent = source.parent == kNoEntry ? kNoEntry : renumber[source.parent];
        directory.nameOffset = static_cast<uint32_t>(storage->names.size());
        directory.nameLength = source.nameLength;
        storage->names.append(source.name, source.nameLength);
        const uint32_t firstChildOld = childStart[old];
        directory.childCount = childStart[old + 1] - firstChildOld;
        directory.firstChild = directory.childCount == 0 ? 0 : renumber[children[firstChildOld]];
        directory.firstFile = nextFile;
        directory.fileCount = filesPer[old];
        fileFill[old] = nextFile;
        nextFile += filesPer[old];
    }
    for (const Worker& worker : m_Workers)
        for (const RawFile& raw : worker.files) {
            IndexFile& file = storage->files[fileFill[raw.directory]++];
            file.nameOffset = static_cast<uint32_t>(storage->names.size());
            file.nameLength = raw.nameLength;
            file.type = raw.type;
            file.lastByte = static_cast<uint8_t>(worker.names[raw.nameOffset + raw.nameLength - 1]);
            file.inode = raw.inode;
            storage->names.append(worker.names, raw.nameOffset, raw.nameLength);
        }
    m_Workers.clear();

    storage->buckets.assign(bucketCountFor(fileCount), kNoEntry);
    storage->chain.assign(fileCount, kNoEntry);
    const uint32_t mask = static_cast<uint32_t>(storage->buckets.size() - 1);
    for (uint32_t f = static_cast<uint32_t>(fileCount); f-- > 0;) {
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
