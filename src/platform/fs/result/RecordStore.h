// Records as name bytes: each directory text once, names zero-terminated in one buffer, fields
// beside them. A record may carry its link bit alone (the walk learnt it from the directory
// entry): its other fields are stat'ed only when a reader asks for them.
#pragma once

#include "base/LargeAllocator.h"
#include "fs/FsResultSet.h"

#include <climits>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

class RecordStore {
public:
    // 24 bytes: a broad answer holds one per entry of its scope. The fields beyond the link bit
    // lie beside, for the records that have them.
    struct Record {
        uint64_t nameOffset;
        uint32_t directory;
        uint32_t nameLength;
        uint32_t attr;
        uint32_t fields; // in m_Fields; kUnstated: the record holds its link bit only
    };
    static constexpr uint32_t kUnstated = UINT32_MAX;

    // `threads`: how many threads may stat this store's records later. `roots`: the walk roots
    // (absolute, ending with "/") that records without their fields lie under.
    explicit RecordStore(unsigned threads = 1,
                         std::shared_ptr<const std::vector<std::string>> roots = nullptr)
        : m_Threads(threads == 0 ? 1 : threads), m_Roots(std::move(roots)) {}

    // `directory` ends with "/". Consecutive records of one directory share its text.
    void add(std::string_view directory, std::string_view name, const FsRecordFields& fields);
    // A record whose other fields are stat'ed when they are read; `directory` lies under walk
    // root number `root`.
    void addUnstated(std::string_view directory, uint32_t root, std::string_view name, uint32_t attr);

    // Room for `records` more records whose names take about `nameBytes`, in `directories` more
    // directories whose texts take about `directoryBytes`.
    void reserve(size_t records, size_t nameBytes, size_t directories, size_t directoryBytes);

    size_t size() const { return m_Records.size(); }
    // How many threads may work on this store's records.
    unsigned threads() const { return m_Threads; }
    const Record& record(size_t i) const { return m_Records[i]; }
    bool stated(const Record& record) const { return record.fields != kUnstated; }
    // Its fields; of a record that is not stated, the link bit alone.
    FsRecordFields fields(const Record& record) const {
        if (stated(record))
            return m_Fields[record.fields];
        FsRecordFields fields;
        fields.attr = record.attr;
        return fields;
    }
    std::string_view directory(uint32_t index) const {
        const Directory& directory = m_Directories[index];
        return std::string_view(m_DirectoryText.data() + directory.offset, directory.length);
    }
    std::string_view name(const Record& record) const {
        return std::string_view(m_Names.data() + record.nameOffset, record.nameLength);
    }

    // Records are counted in steps of this many for joinedBytesBefore.
    static constexpr size_t kJoinStep = 2048;
    // The bytes of the directories and names of records [0, `record`), each with a 0 after it:
    // what their full paths take at most, kept as records are added. `record` is a multiple of
    // kJoinStep, or size().
    size_t joinedBytesBefore(size_t record) const {
        return record == m_Records.size() ? m_JoinedBytes : m_JoinedBefore[record / kJoinStep];
    }

    // The fields of records [begin, end) into `fields`, stat'ing those that are not stated now,
    // each directory opened once from its walk root without following a link, on up to
    // the store's threads. `present[i]` is cleared for a record whose entry is gone or is now a
    // directory, and for one whose directory is now reached through a link.
    void statRecords(size_t begin, size_t end, FsRecordFields* fields, bool* present) const;

    // Every record complete: for a writer that keeps fields, not stat requests.
    void writeTo(FsResultSetWriter& writer) const;

private:
    void addName(std::string_view directory, uint32_t root, std::string_view name);
    void statSlice(size_t begin, size_t end, FsRecordFields* fields, bool* present) const;

    struct Directory {
        uint64_t offset; // in m_DirectoryText
        uint32_t length;
        uint32_t root;
    };

    // An answer's stores go when it has been read: their memory goes back to the system then.
    template <class T> using Large = std::vector<T, base::LargeAllocator<T>>;
    using LargeText = std::basic_string<char, std::char_traits<char>, base::LargeAllocator<char>>;

    LargeText m_DirectoryText; // each directory once, one after the other
    Large<Directory> m_Directories;
    LargeText m_Names;
    Large<Record> m_Records;
    size_t m_JoinedBytes = 0;
    std::vector<size_t> m_JoinedBefore; // joinedBytesBefore() of every kJoinStep-th record
    Large<FsRecordFields> m_Fields;
    unsigned m_Threads;
    std::shared_ptr<const std::vector<std::string>> m_Roots;
};

// An answer: the stores of its providers' parts, in the order they were written.
using AnswerParts = std::vector<RecordStore>;

} // namespace fsscan
