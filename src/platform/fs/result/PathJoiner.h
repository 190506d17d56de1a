// The full paths of an answer's records, joined ahead on threads, and the repeats among them
// marked, while the reader's caller goes on.
#pragma once

#include "TaskGroup.h"
#include "result/LargeArray.h"
#include "result/RecordStore.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace fsscan {

// What the reader knows of a record joined ahead when it leaves out repeated full paths.
enum : uint8_t { kFirstSeen = 0, kRepeated = 1, kNotSelected = 2 };

// The full paths of every record, joined ahead, each followed by a 0. Records are numbered
// through all parts in their order: part p's record i is number firstRecord[p] + i, whose
// text lies at characters[starts[n]] and ends at characters[ends[n]], its hash in hashes[n].
// `seen` holds one of the marks above per record, only where repeats are left out. Every array
// is allocated at once before the threads fill them: threads that allocated as they go would
// wait on each other for the process's map of memory.
struct PreparedPaths {
    std::vector<size_t> firstRecord;
    LargeArray<wchar_t> characters;
    LargeArray<size_t> starts;
    LargeArray<size_t> ends;
    LargeArray<uint64_t> hashes;
    LargeArray<uint8_t> seen;

    std::wstring_view text(size_t record) const {
        return std::wstring_view(characters.get() + starts[record], ends[record] - starts[record]);
    }
};

// Runs of this many records are joined by one thread at a time: a part as large as most of the
// answer still spreads over the threads.
constexpr size_t kJoinedRun = fsscan::RecordStore::kJoinStep;

// What is joined of each record: its directory and name, or its directory alone; and whether
// repeats are marked among the records of a link selection.
struct JoinRule {
    bool withNames = true;
    bool markRepeats = false;
    FsLinkSelection links = FsLinkSelection::All;
};

// The joining of every run on threads while the caller goes on; finish() takes part in it and
// waits for the rest. Every run is written by one thread and read only after finish(). Where
// repeats are left out, each run's records are also sorted by the share their hash falls in, and
// once every run is joined the threads take the shares one at a time, each share's texts in the
// order of the records: equal texts (whose hashes are equal) meet in one share, whose thread
// keeps the first and marks the others.
class PathJoiner {
public:
    // Allocates the arrays of `paths`; throws std::bad_alloc.
    PathJoiner(std::shared_ptr<const AnswerParts> parts, std::shared_ptr<PreparedPaths> paths,
               unsigned threads, const JoinRule& rule);
    PathJoiner(const PathJoiner&) = delete;
    PathJoiner& operator=(const PathJoiner&) = delete;
    ~PathJoiner() { wait(); }

    // Rethrows what a thread could not do (memory).
    void finish();

private:
    struct Work {
        size_t part;
        size_t begin;      // in the part
        size_t first;      // its number
        size_t characters; // where its texts begin
    };
    // More shares than threads, each small: a thread that the system sets aside holds up the
    // others' waiting for the marks by a small share only.
    static constexpr unsigned kSharesPerThread = 4;
    // A small answer takes fewer shares, each worth its table.
    static constexpr size_t kRecordsPerShare = 1024;
    // A seen text by its number plus 1 (0 for a free slot), with the low half of its hash.
    struct Seen {
        uint32_t hash;
        uint32_t record;
    };

    void work();

    void join();

    // The share of a text's hash: taken from the bits above those that place it in a table.
    size_t shareOf(uint64_t hash) const { return static_cast<size_t>(((hash >> 32) * m_Shares) >> 32); }

    static void place(Seen* slots, size_t count, Seen seen);

    // The selected records of run `work` (its `count` records) by share, in their order within
    // each share, into m_ByShare at the run's numbers; share s's lie from the run's
    // m_ShareStarts[s] to [s + 1].
    void sortByShare(size_t work, size_t count);

    void markRepeats(size_t share);

    void fail();

    void wait() { m_Helpers.wait(); }

    std::shared_ptr<const AnswerParts> m_Parts;
    std::shared_ptr<PreparedPaths> m_Paths;
    const JoinRule m_Rule;
    size_t m_Shares = 1;
    std::vector<Work> m_Work;
    size_t m_Records = 0;
    LargeArray<Seen> m_Tables; // m_TableSlots for each share
    // Record numbers by run and share, and where each share's begin in each run (sortByShare).
    LargeArray<uint32_t> m_ByShare;
    LargeArray<uint32_t> m_ShareStarts;
    size_t m_TableSlots = 0;
    std::atomic<size_t> m_Next{0};
    std::atomic<size_t> m_NextShare{0};
    std::mutex m_Mutex;
    std::condition_variable m_AllJoined;
    size_t m_Joined = 0; // runs done, joined or failed
    fsscan::TaskGroup m_Helpers;
    std::exception_ptr m_Failure;
};

} // namespace fsscan
