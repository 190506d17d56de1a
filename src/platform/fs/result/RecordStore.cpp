/*
 * Collects the found file names compactly and hands them to a result writer, fetching missing file
 * fields only then. Names and directory texts lie in two long strings, and records refer to them
 * by offset and index. Records added with their fields are written as they are; for the others
 * writeTo goes batch by batch through statRecords, which splits the batch among threads running
 * statSlice, and leaves out the entries that can no longer be read.
 */
#include "result/RecordStore.h"

#include "ParallelSlices.h"
#include "base/NoLinkOpen.h"
#include "base/UniqueFd.h"
#include "walk/FileStatus.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <memory>

namespace fsscan {

namespace {

// Below this many records per thread, more threads cost more than they save.
constexpr size_t kRecordsPerThread = 512;
// Without O_NOFOLLOW, so a root that is itself a link is followed.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// Lies beyond any index into m_Roots, so statSlice opens nothing for it.
constexpr uint32_t kNoRoot = UINT32_MAX;

} // namespace

void RecordStore::addName(std::string_view directory, uint32_t root, std::string_view name) {
    // Only the last directory is compared: names arriving directory by directory share one entry,
    // and a directory that comes back later gets a new one.
    if (m_Directories.empty() || m_Directories.back().root != root ||
        this->directory(static_cast<uint32_t>(m_Directories.size() - 1)) != directory) {
        m_Directories.push_back(
            Directory{m_DirectoryText.size(), static_cast<uint32_t>(directory.size()), root});
        m_DirectoryText.append(directory);
    }
    // Entry k holds the joined bytes of all records before number k * kJoinStep, so it is pushed
    // before this record is counted.
    if (m_Records.size() % kJoinStep == 0)
        m_JoinedBefore.push_back(m_JoinedBytes);
    m_JoinedBytes += directory.size() + name.size() + 1;
    m_Records.push_back(Record{m_Names.size(), static_cast<uint32_t>(m_Directories.size() - 1),
                               static_cast<uint32_t>(name.size()), 0, kUnstated});
    // The terminator lets statSlice pass a name as a plain pointer into m_Names. The record above
    // took its offset before this append.
    m_Names.append(name).push_back('\0');
}

void RecordStore::reserve(size_t records, size_t nameBytes, size_t directories, size_t directoryBytes) {
    m_Records.reserve(m_Records.size() + records);
    // One extra byte per record for the terminators.
    m_Names.reserve(m_Names.size() + nameBytes + records);
    m_Directories.reserve(m_Directories.size() + directories);
    m_DirectoryText.reserve(m_DirectoryText.size() + directoryBytes);
    m_JoinedBefore.reserve(m_JoinedBefore.size() + records / kJoinStep + 1);
}

void RecordStore::add(std::string_view directory, std::string_view name, const FsRecordFields& fields) {
    addName(directory, kNoRoot, name);
    m_Records.back().attr = fields.attr;
    m_Records.back().fields = static_cast<uint32_t>(m_Fields.size());
    m_Fields.push_back(fields);
}

// The root is an index into m_Roots, and the directory text must begin with that root's path,
// which statSlice cuts off by length.
void RecordStore::addUnstated(std::string_view directory, uint32_t root, std::string_view name,
                              uint32_t attr) {
    addName(directory, root, name);
    m_Records.back().attr = attr;
}

void RecordStore::statSlice(size_t begin, size_t end, FsRecordFields* fields, bool* present) const {
    const size_t rootCount = m_Roots ? m_Roots->size() : 0;
    std::vector<base::UniqueFd> roots(rootCount);
    // Declared after roots and so destroyed first, while the descriptors it was given are still
    // open.
    std::vector<std::unique_ptr<base::NoLinkDirectories>> below(rootCount);
    std::vector<bool> rootTried(rootCount, false);
    uint32_t open = UINT32_MAX;
    int directory = -1;
    for (size_t i = begin; i < end; ++i) {
        const Record& record = m_Records[i];
        fields[i - begin] = this->fields(record);
        present[i - begin] = true;
        if (stated(record))
            continue;
        if (record.directory != open) {
            // Set before the attempt, so when a directory fails to open, its following records are
            // marked absent without another try.
            open = record.directory;
            directory = -1;
            const uint32_t root = m_Directories[open].root;
            if (root < rootCount) {
                // The root as the walk opened it; below it no link is followed.
                const std::string& rootPath = (*m_Roots)[root];
                if (!rootTried[root]) {
                    rootTried[root] = true;
                    roots[root].reset(::open(rootPath.c_str(), kDirectoryFlags));
                    if (roots[root])
                        below[root] = std::make_unique<base::NoLinkDirectories>(roots[root].get());
                }
                if (below[root])
                    directory = below[root]->open(this->directory(open).substr(rootPath.size()));
            }
        }
        // An entry that became a directory since the walk is no record any more.
        EntryType type = EntryType::Unknown;
        if (directory < 0 ||
            !statEntry(directory, m_Names.data() + record.nameOffset, fields[i - begin], type) ||
            type == EntryType::Directory)
            present[i - begin] = false;
    }
}

void RecordStore::statRecords(size_t begin, size_t end, FsRecordFields* fields, bool* present) const {
    const size_t count = end - begin;
    // 4096 records give at most 8 slices; fewer than 1024 stay in one.
    const size_t slices = std::max<size_t>(1, std::min<size_t>(m_Threads, count / kRecordsPerThread));
    runSlices(slices, [&](size_t slice) {
        // Neighbouring slices share a bound, so none overlap or leave a gap: 4096 in 3 slices
        // splits at 1365 and 2730.
        const size_t from = count * slice / slices;
        const size_t to = count * (slice + 1) / slices;
        statSlice(begin + from, begin + to, fields + from, present + from);
    });
}

void RecordStore::writeTo(FsResultSetWriter& writer) const {
    constexpr size_t kStep = 4096;
    std::vector<FsRecordFields> fields(std::min(kStep, m_Records.size()));
    // A plain bool array, because threads write neighbouring elements at once and
    // std::vector<bool> packs those into shared words.
    std::unique_ptr<bool[]> present(new bool[fields.size()]);
    for (size_t begin = 0; begin < m_Records.size(); begin += kStep) {
        const size_t end = std::min(begin + kStep, m_Records.size());
        statRecords(begin, end, fields.data(), present.get());
        for (size_t i = begin; i < end; ++i)
            if (present[i - begin])
                writer.writeBytes(directory(m_Records[i].directory), name(m_Records[i]), fields[i - begin]);
    }
}

} // namespace fsscan
