#include "fs/FsResultSet.h"

#include "TaskGroup.h"
#include "base/HugePages.h"
#include "base/LosslessText.h"
#include "base/TextHash.h"
#include "result/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>

namespace {

using Parts = std::vector<fsscan::RecordStore>;

// A text that the locale cannot represent keeps its representable characters.
std::string toBytes(const std::wstring& text) {
    if (std::optional<std::string> bytes = base::wideToBytes(text))
        return std::move(*bytes);
    std::string out;
    for (const wchar_t c : text) {
        const std::optional<std::string> one = base::wideToBytes(std::wstring_view(&c, 1));
        out += one ? *one : "?";
    }
    return out;
}

// Below this size an array of the texts lies on a few huge pages only, and the threads that
// fill it would wait on each other while the system clears each page on first touch.
constexpr size_t kBackedAhead = 4 * base::kHugePageBytes;

// Whether an answer's arrays were released before: the process answers more than once. Its
// first answer may be its only one, and its smaller arrays go on small pages, which the threads
// that fill them clear each for itself. A process that answers again gets huge pages for them,
// backed by the calling thread before the threads start: clearing them ahead costs less than
// the lookups of small pages cost every answer after.
std::atomic<bool> g_AnsweredBefore{false};

// An array of a large answer, not cleared: every element is written before it is read.
template <class T> class LargeArray {
public:
    LargeArray() = default;
    explicit LargeArray(size_t count) : LargeArray(count, onSmallPages(count)) {}
    // Whether an array of `count` elements goes on small pages.
    static bool onSmallPages(size_t count) {
        return count * sizeof(T) < kBackedAhead && !g_AnsweredBefore.load(std::memory_order_relaxed);
    }
    LargeArray(size_t count, bool smallPages) {
        const size_t bytes = count * sizeof(T);
        void* const memory = smallPages ? ::operator new(bytes) : base::allocateLargeBuffer(bytes);
        m_Elements = std::unique_ptr<T[], Release>(static_cast<T*>(memory), Release{bytes, smallPages});
        if (!smallPages && bytes >= base::kHugePageWorthy && bytes < kBackedAhead)
            base::populatePages(memory, bytes);
    }
    T* get() const { return m_Elements.get(); }
    T& operator[](size_t i) const { return m_Elements.get()[i]; }

private:
    struct Release {
        size_t bytes = 0;
        bool smallPages = false;
        void operator()(T* elements) const noexcept {
            g_AnsweredBefore.store(true, std::memory_order_relaxed);
            if (smallPages)
                ::operator delete(elements);
            else
                base::releaseLargeBuffer(elements, bytes);
        }
    };
    std::unique_ptr<T[], Release> m_Elements;
};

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

bool selected(FsLinkSelection links, uint32_t attr) {
    return links == FsLinkSelection::All ||
           ((attr & FS_ATTRIBUTE_LINK) != 0) == (links == FsLinkSelection::Links);
}

// What is joined of each record: its directory and name, or its directory alone; and whether
// repeats are marked among the records of a link selection.
struct JoinRule {
    bool withNames = true;
    bool markRepeats = false;
    FsLinkSelection links = FsLinkSelection::All;
};

// Records [begin, end) of `store`, numbered from `first` in `paths`, their texts from
// `characters` on. A name's wide text is never longer than its bytes (each character takes at
// least one byte), so the run fits in the characters that RecordStore::joinedBytesBefore counts.
void joinPaths(const fsscan::RecordStore& store, size_t begin, size_t end, size_t first, size_t characters,
               const JoinRule& rule, PreparedPaths& paths) {
    wchar_t* const to = paths.characters.get();
    std::wstring directory;
    std::wstring name;
    uint64_t directoryHash = base::kTextHashStart;
    uint32_t current = 0;
    size_t at = characters;
    for (size_t i = begin; i < end; ++i) {
        const fsscan::RecordStore::Record& record = store.record(i);
        if (i == begin || record.directory != current) {
            current = record.directory;
            directory.clear();
            base::appendBytesAsWide(store.directory(current), directory);
            directoryHash = base::extendTextHash(base::kTextHashStart, directory.data(), directory.size());
        }
        const size_t number = first + (i - begin);
        paths.starts[number] = at;
        std::memcpy(to + at, directory.data(), directory.size() * sizeof(wchar_t));
        at += directory.size();
        uint64_t hash = directoryHash;
        if (rule.withNames) {
            // An ASCII name, which most are, decodes to its bytes: it is widened in place and
            // hashed on the way. Any other goes through the conversion.
            const std::string_view bytes = store.name(record);
            size_t widened = 0;
            for (; widened < bytes.size() && static_cast<unsigned char>(bytes[widened]) < 0x80; ++widened) {
                const auto c = static_cast<unsigned char>(bytes[widened]);
                to[at + widened] = static_cast<wchar_t>(c);
                hash = base::extendTextHash(hash, c);
            }
            if (widened == bytes.size()) {
                at += widened;
            } else {
                name.clear();
                base::appendBytesAsWide(bytes, name);
                std::memcpy(to + at, name.data(), name.size() * sizeof(wchar_t));
                at += name.size();
                hash = base::extendTextHash(directoryHash, name.data(), name.size());
            }
        }
        paths.ends[number] = at;
        to[at++] = L'\0';
        paths.hashes[number] = hash;
        if (rule.markRepeats)
            paths.seen[number] = selected(rule.links, record.attr) ? kFirstSeen : kNotSelected;
    }
}

// The joining of every run on threads while the caller goes on; finish() takes part in it and
// waits for the rest. Every run is written by one thread and read only after finish(). Where
// repeats are left out, each run's records are also sorted by the share their hash falls in, and
// once every run is joined the threads take the shares one at a time, each share's texts in the
// order of the records: equal texts (whose hashes are equal) meet in one share, whose thread
// keeps the first and marks the others.
class Joining {
public:
    // Allocates the arrays of `paths`; throws std::bad_alloc.
    Joining(std::shared_ptr<const Parts> parts, std::shared_ptr<PreparedPaths> paths, unsigned threads,
            const JoinRule& rule)
        : m_Parts(std::move(parts)), m_Paths(std::move(paths)), m_Rule(rule) {
        PreparedPaths& prepared = *m_Paths;
        size_t joined = 0;
        std::vector<size_t> lengths; // of each run's texts
        for (size_t part = 0; part < m_Parts->size(); ++part) {
            const fsscan::RecordStore& store = (*m_Parts)[part];
            prepared.firstRecord.push_back(m_Records);
            for (size_t begin = 0; begin < store.size(); begin += kJoinedRun) {
                const size_t end = std::min(store.size(), begin + kJoinedRun);
                m_Work.push_back(Work{part, begin, m_Records + begin, 0});
                lengths.push_back(store.joinedBytesBefore(end) - store.joinedBytesBefore(begin));
            }
            m_Records += store.size();
            joined += store.joinedBytesBefore(store.size());
        }
        // The texts of run k lie in lane k % lanes, which the threads, taking the runs in turn,
        // fill each in a lane of its own. On small pages each lane begins a huge page's span of
        // its own, which one table of the system's maps under one lock: threads filling one span
        // would wait on each other to fault its pages in. What is left of a lane's last span is
        // never touched.
        const bool smallPages = LargeArray<wchar_t>::onSmallPages(joined);
        const size_t lanes = smallPages ? std::clamp<size_t>(m_Work.size(), 1, size_t{threads} + 1) : 1;
        const size_t laneSpan = lanes > 1 ? base::kHugePageBytes / sizeof(wchar_t) : 1;
        std::vector<size_t> laneAt(lanes, 0);
        for (size_t run = 0; run < m_Work.size(); ++run)
            laneAt[run % lanes] += lengths[run];
        size_t characters = 0;
        for (size_t& at : laneAt) {
            const size_t length = at;
            at = characters;
            characters += (length + laneSpan - 1) / laneSpan * laneSpan;
        }
        for (size_t run = 0; run < m_Work.size(); ++run) {
            m_Work[run].characters = laneAt[run % lanes];
            laneAt[run % lanes] += lengths[run];
        }
        prepared.characters = LargeArray<wchar_t>(characters, smallPages);
        prepared.starts = LargeArray<size_t>(m_Records);
        prepared.ends = LargeArray<size_t>(m_Records);
        prepared.hashes = LargeArray<uint64_t>(m_Records);
        if (m_Rule.markRepeats) {
            prepared.seen = LargeArray<uint8_t>(m_Records);
            m_Shares =
                std::clamp<size_t>(m_Records / kRecordsPerShare, 1, kSharesPerThread * std::max(1u, threads));
            m_TableSlots = 64;
            while (m_TableSlots * 3 < m_Records / m_Shares * 4)
                m_TableSlots *= 2;
            m_Tables = LargeArray<Seen>(m_TableSlots * m_Shares);
            m_ByShare = LargeArray<uint32_t>(m_Records);
            m_ShareStarts = LargeArray<uint32_t>(m_Work.size() * (m_Shares + 1));
        }
        // finish() works too: one run needs no helper, whose start and end would cost more.
        const size_t helpers = m_Work.size() > 1 ? std::min<size_t>(threads, m_Work.size() - 1) : 0;
        for (size_t i = 0; i < helpers; ++i)
            if (!m_Helpers.start([this] { work(); }))
                break; // finish() does the rest
    }
    Joining(const Joining&) = delete;
    Joining& operator=(const Joining&) = delete;
    ~Joining() { wait(); }

    // Rethrows what a thread could not do (memory).
    void finish() {
        work();
        wait();
        if (m_Failure)
            std::rethrow_exception(m_Failure);
    }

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

    void work() {
        join();
        if (!m_Rule.markRepeats)
            return;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_AllJoined.wait(lock, [this] { return m_Joined == m_Work.size(); });
        }
        for (size_t share = m_NextShare.fetch_add(1); share < m_Shares; share = m_NextShare.fetch_add(1)) {
            try {
                markRepeats(share);
            } catch (...) {
                fail();
            }
        }
    }

    void join() {
        for (size_t i = m_Next.fetch_add(1); i < m_Work.size(); i = m_Next.fetch_add(1)) {
            const Work work = m_Work[i];
            const fsscan::RecordStore& store = (*m_Parts)[work.part];
            const size_t count = std::min(store.size(), work.begin + kJoinedRun) - work.begin;
            try {
                joinPaths(store, work.begin, work.begin + count, work.first, work.characters, m_Rule,
                          *m_Paths);
                if (m_Rule.markRepeats)
                    sortByShare(i, count);
            } catch (...) {
                if (m_Rule.markRepeats)
                    std::fill_n(&m_ShareStarts[i * (m_Shares + 1)], m_Shares + 1, 0u);
                fail();
            }
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (++m_Joined == m_Work.size())
                m_AllJoined.notify_all();
        }
    }

    // The share of a text's hash: taken from the bits above those that place it in a table.
    size_t shareOf(uint64_t hash) const { return static_cast<size_t>(((hash >> 32) * m_Shares) >> 32); }

    static void place(Seen* slots, size_t count, Seen seen) {
        const size_t mask = count - 1;
        size_t at = seen.hash & mask;
        while (slots[at].record != 0)
            at = (at + 1) & mask;
        slots[at] = seen;
    }

    // The selected records of run `work` (its `count` records) by share, in their order within
    // each share, into m_ByShare at the run's numbers; share s's lie from the run's
    // m_ShareStarts[s] to [s + 1].
    void sortByShare(size_t work, size_t count) {
        const PreparedPaths& paths = *m_Paths;
        const size_t first = m_Work[work].first;
        uint32_t* const starts = &m_ShareStarts[work * (m_Shares + 1)];
        std::fill_n(starts, m_Shares + 1, 0u);
        uint32_t selectedCount = 0;
        for (size_t number = first; number < first + count; ++number)
            if (paths.seen[number] != kNotSelected) {
                ++starts[shareOf(paths.hashes[number])];
                ++selectedCount;
            }
        // Ends of the shares, then filled from the back, which leaves their starts.
        for (size_t share = 1; share < m_Shares; ++share)
            starts[share] += starts[share - 1];
        for (size_t number = first + count; number-- > first;)
            if (paths.seen[number] != kNotSelected)
                m_ByShare[first + --starts[shareOf(paths.hashes[number])]] = static_cast<uint32_t>(number);
        starts[m_Shares] = selectedCount;
    }

    void markRepeats(size_t share) {
        PreparedPaths& paths = *m_Paths;
        // The share's slots of the tables allocated ahead, until they would be too full.
        Seen* slots = m_Tables.get() + share * m_TableSlots;
        size_t size = m_TableSlots;
        std::fill(slots, slots + size, Seen{0, 0});
        std::vector<Seen> larger;
        size_t count = 0;
        for (size_t work = 0; work < m_Work.size(); ++work) {
            const uint32_t* const starts = &m_ShareStarts[work * (m_Shares + 1)];
            const uint32_t* const numbers = &m_ByShare[m_Work[work].first];
            for (uint32_t k = starts[share]; k < starts[share + 1]; ++k) {
                const uint32_t number = numbers[k];
                const auto key = static_cast<uint32_t>(paths.hashes[number]);
                const std::wstring_view text = paths.text(number);
                const size_t mask = size - 1;
                size_t at = key & mask;
                for (; slots[at].record != 0; at = (at + 1) & mask)
                    if (slots[at].hash == key && paths.text(slots[at].record - 1) == text)
                        break;
                if (slots[at].record != 0) {
                    // A record's mark is written by the thread of its share alone.
                    paths.seen[number] = kRepeated;
                    continue;
                }
                slots[at] = Seen{key, number + 1};
                if (++count * 4 > size * 3) {
                    std::vector<Seen> grown(size * 2);
                    for (size_t i = 0; i < size; ++i)
                        if (slots[i].record != 0)
                            place(grown.data(), grown.size(), slots[i]);
                    larger.swap(grown);
                    slots = larger.data();
                    size = larger.size();
                }
            }
        }
    }

    void fail() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (!m_Failure)
            m_Failure = std::current_exception();
    }

    void wait() { m_Helpers.wait(); }

    std::shared_ptr<const Parts> m_Parts;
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

// Record numbers as FsFileInfo carries them: the part in the high bits.
constexpr unsigned kPartShift = 40;

class StoreReader : public FsResultSetReader, public FsFileInfo::FieldSource {
public:
    explicit StoreReader(std::shared_ptr<const Parts> parts) : m_Parts(std::move(parts)) {}

    void reset() override {
        m_Part = 0;
        m_Next = 0;
        m_GivenPart = SIZE_MAX;
        m_WindowEnd = m_WindowBegin = 0;
        m_PartWindowed = false;
    }

    bool getNext(FsFileInfo& record) override {
        size_t index = 0;
        if (!advance(index))
            return false;
        fill(record, index);
        return true;
    }

    size_t nextFullPaths(std::wstring_view* paths, size_t capacity) override {
        if (!m_Paths)
            return 0;
        waitForTexts();
        size_t count = 0;
        size_t index = 0;
        if (!marksDecide()) {
            while (count < capacity && advance(index))
                paths[count++] = m_Paths->text(m_Paths->firstRecord[m_Part] + index);
            return count;
        }
        // The marks tell the selection and the repeats: the records themselves are not read.
        const PreparedPaths& prepared = *m_Paths;
        while (count < capacity && m_Part < m_Parts->size()) {
            const fsscan::RecordStore& store = (*m_Parts)[m_Part];
            const size_t first = prepared.firstRecord[m_Part];
            bool given = false;
            for (; m_Next < store.size() && count < capacity; ++m_Next) {
                if (prepared.seen[first + m_Next] != kFirstSeen)
                    continue;
                paths[count++] = prepared.text(first + m_Next);
                index = m_Next;
                given = true;
            }
            if (given) {
                m_GivenPart = m_Part;
                m_GivenDirectory = store.record(index).directory;
            }
            if (m_Next >= store.size()) {
                ++m_Part;
                m_Next = 0;
            }
        }
        return count;
    }

    size_t recordCount() const override {
        size_t count = 0;
        for (const fsscan::RecordStore& part : *m_Parts)
            count += part.size();
        return count;
    }

    void expectFields(bool expected) override { m_FieldsExpected = expected; }

    void selectLinks(FsLinkSelection selection) override { m_Links = selection; }

    void firstOfEachDirectory(bool only) override { m_FirstOfEachDirectory = only; }

    void joinDirectoriesOnly(bool only) override {
        if (!m_Paths)
            m_DirectoriesOnly = only;
    }

    bool leaveOutRepeatedFullPaths() override {
        if (m_Paths || m_FirstOfEachDirectory)
            return false;
        // Records are marked by their number in 32 bits.
        if (recordCount() >= UINT32_MAX)
            return false;
        m_LeaveOutRepeats = true;
        return true;
    }

    // The texts are joined on threads while the caller goes on; the first getNext waits for them.
    std::shared_ptr<const void> prepareFullPaths() override {
        if (m_Paths)
            return m_Paths;
        auto paths = std::make_shared<PreparedPaths>();
        m_RepeatsMarked = m_LeaveOutRepeats;
        m_MarkedLinks = m_Links;
        m_Joining = std::make_unique<Joining>(m_Parts, paths, threads(),
                                              JoinRule{!m_DirectoriesOnly, m_RepeatsMarked, m_MarkedLinks});
        m_Paths = std::move(paths);
        return m_Paths;
    }

    unsigned threads() const override {
        unsigned threads = 1;
        for (const fsscan::RecordStore& part : *m_Parts)
            threads = std::max(threads, part.threads());
        return threads;
    }

    void runOnThreads(unsigned count, const std::function<void()>& work) override {
        fsscan::TaskGroup helpers;
        for (unsigned run = 1; run < count; ++run)
            if (!helpers.start(work))
                break;
        work();
        helpers.wait();
    }

    void completeFields(const FsFileInfo& record) override {
        const size_t part = record.m_FieldIndex >> kPartShift;
        const size_t index = record.m_FieldIndex & ((size_t{1} << kPartShift) - 1);
        record.m_FieldSource = nullptr;
        m_FieldsWanted = true;
        if (part != m_Part)
            return; // a copy kept from an earlier part: its fields stay as they are
        if (index < m_WindowBegin || index >= m_WindowEnd)
            statWindow(index, true);
        record.m_Fields = m_Window[index - m_WindowBegin];
    }

    // The directory converted last is kept: records of one directory share its stored text.
    void completePath(const FsFileInfo& record) override {
        record.m_PathSource = nullptr;
        const std::string_view bytes = record.m_PathBytes;
        if (bytes.data() != m_DirectoryBytes.data() || bytes.size() != m_DirectoryBytes.size() ||
            m_DirectoryText.empty()) {
            m_DirectoryBytes = bytes;
            m_DirectoryText.clear();
            base::appendBytesAsWide(bytes, m_DirectoryText);
        }
        record.m_Path = m_DirectoryText;
    }

    void completeName(const FsFileInfo& record) override {
        record.m_NameSource = nullptr;
        record.m_Name.clear();
        base::appendBytesAsWide(record.m_NameBytes, record.m_Name);
    }

private:
    // Records are stat'ed in windows that double from the first ask on: a reader that stops at
    // the first match stats little, one that reads everything does it on threads.
    static constexpr size_t kFirstWindow = 256;
    static constexpr size_t kLargestWindow = 64 * 1024;

    void fill(FsFileInfo& record, size_t index) {
        const fsscan::RecordStore& store = (*m_Parts)[m_Part];
        const fsscan::RecordStore::Record& stored = store.record(index);
        record.m_PathBytes = store.directory(stored.directory);
        record.m_PathSource = this;
        record.m_NameBytes = store.name(stored);
        record.m_NameSource = this;
        record.m_FieldSource = nullptr;
        record.m_Fields = store.fields(stored);
        if (m_Paths) {
            const size_t number = m_Paths->firstRecord[m_Part] + index;
            record.m_FullPath = m_Paths->text(number);
            record.m_FullPathHash = m_Paths->hashes[number];
        } else {
            record.m_FullPath = {};
            record.m_FullPathHash = 0;
        }
        // Also a record already stat'ed in a window takes its fields through completeFields(), so
        // that the reader learns whether fields are read at all.
        if (!store.stated(stored)) {
            record.m_FieldSource = this;
            record.m_FieldIndex = (m_Part << kPartShift) | index;
        }
    }

    void waitForTexts() {
        if (m_Joining) {
            const std::unique_ptr<Joining> joining = std::move(m_Joining);
            joining->finish();
        }
    }

    // Whether the marks of the prepared texts alone decide which records are given: their
    // selection is the one in force, no record is stat'ed (none is in a window) and not only the
    // first of each directory is given.
    bool marksDecide() const {
        return m_RepeatsMarked && m_Links == m_MarkedLinks && !m_FirstOfEachDirectory && !m_FieldsExpected &&
               !m_FieldsWanted && m_WindowBegin == m_WindowEnd;
    }

    // Moves to the next record that the reader gives, its index in the current part in
    // `index`; false when none is left. The first call waits for the texts joined ahead.
    bool advance(size_t& index) {
        waitForTexts();
        for (;;) {
            while (m_Part < m_Parts->size() && m_Next >= (*m_Parts)[m_Part].size()) {
                ++m_Part;
                m_Next = 0;
                m_WindowEnd = m_WindowBegin = 0;
                m_PartWindowed = false;
            }
            if (m_Part >= m_Parts->size())
                return false;
            index = m_Next++;
            const fsscan::RecordStore::Record& stored = (*m_Parts)[m_Part].record(index);
            if (!selected(m_Links, stored.attr))
                continue;
            if (m_FirstOfEachDirectory && m_Part == m_GivenPart && stored.directory == m_GivenDirectory)
                continue;
            if (m_RepeatsMarked && m_Links == m_MarkedLinks && !m_FirstOfEachDirectory &&
                m_Paths->seen[m_Paths->firstRecord[m_Part] + index] == kRepeated)
                continue;
            bool inWindow = index >= m_WindowBegin && index < m_WindowEnd;
            // The first window of each part (unless no fields are expected), and every one after
            // a reader has asked for fields, is stat'ed before its records are handed out: a
            // reader of fields does not get a record whose entry is gone or cannot be stat'ed.
            if (!inWindow && !(*m_Parts)[m_Part].stated(stored) &&
                (m_FieldsWanted || (m_FieldsExpected && !m_PartWindowed))) {
                statWindow(index, m_FieldsWanted);
                inWindow = true;
            }
            if (inWindow && !m_Present[index - m_WindowBegin])
                continue;
            m_GivenPart = m_Part;
            m_GivenDirectory = stored.directory;
            return true;
        }
    }

    // `grow`: fields are read, so the next window is twice the last; otherwise the first size.
    void statWindow(size_t begin, bool grow) {
        const fsscan::RecordStore& store = (*m_Parts)[m_Part];
        m_WindowSize = !grow || m_WindowSize == 0 ? kFirstWindow : std::min(m_WindowSize * 2, kLargestWindow);
        const size_t end = std::min(store.size(), begin + m_WindowSize);
        m_Window.resize(end - begin);
        m_Present.reset(new bool[end - begin]);
        store.statRecords(begin, end, m_Window.data(), m_Present.get());
        m_WindowBegin = begin;
        m_WindowEnd = end;
        m_PartWindowed = true;
    }

    std::shared_ptr<const Parts> m_Parts;
    size_t m_Part = 0;
    size_t m_Next = 0;
    std::string_view m_DirectoryBytes; // what m_DirectoryText was converted from
    std::wstring m_DirectoryText;
    size_t m_WindowBegin = 0;
    size_t m_WindowEnd = 0;
    size_t m_WindowSize = 0;
    bool m_FieldsWanted = false;
    bool m_FieldsExpected = true;
    FsLinkSelection m_Links = FsLinkSelection::All;
    bool m_FirstOfEachDirectory = false;
    // The part and directory of the record given last; no part before the first.
    size_t m_GivenPart = SIZE_MAX;
    uint32_t m_GivenDirectory = 0;
    bool m_PartWindowed = false; // a window of the current part was stat'ed
    std::vector<FsRecordFields> m_Window;
    std::unique_ptr<bool[]> m_Present;
    std::shared_ptr<const PreparedPaths> m_Paths;
    std::unique_ptr<Joining> m_Joining; // until the texts are all joined
    bool m_LeaveOutRepeats = false;     // asked for before the texts were prepared
    bool m_DirectoriesOnly = false;     // the texts are the records' directories
    // Whether the prepared texts mark repeats, and among the records of which selection: a
    // reader told another selection since gives every record again.
    bool m_RepeatsMarked = false;
    FsLinkSelection m_MarkedLinks = FsLinkSelection::All;
};

} // namespace

FsResultSetWriter::~FsResultSetWriter() = default;

void FsResultSetWriter::writeBytes(std::string_view directory, std::string_view name,
                                   const FsRecordFields& fields) {
    FsFileInfo record;
    record.m_Path = base::bytesToWide(directory);
    record.m_Name = base::bytesToWide(name);
    record.m_Fields = fields;
    write(record);
}

void FsResultSetWriter::writeRecords(fsscan::RecordStore&& records) { records.writeTo(*this); }

FsResultSetReader::~FsResultSetReader() = default;

size_t FsResultSetReader::recordCount() const { return 0; }

size_t FsResultSetReader::nextFullPaths(std::wstring_view*, size_t) { return 0; }

void FsResultSetReader::expectFields(bool) {}

void FsResultSetReader::selectLinks(FsLinkSelection) {}

void FsResultSetReader::firstOfEachDirectory(bool) {}

void FsResultSetReader::joinDirectoriesOnly(bool) {}

bool FsResultSetReader::leaveOutRepeatedFullPaths() { return false; }

std::shared_ptr<const void> FsResultSetReader::prepareFullPaths() { return nullptr; }

unsigned FsResultSetReader::threads() const { return 1; }

void FsResultSetReader::runOnThreads(unsigned, const std::function<void()>& work) { work(); }

class FsResultSet_OnVector::Writer : public FsResultSetWriter {
public:
    explicit Writer(std::shared_ptr<Parts> parts) : m_Parts(std::move(parts)) {}

    void write(const FsFileInfo& record) override {
        // Completes a record that carries its name bytes and link bit only.
        static_cast<void>(record.getINode());
        own().add(toBytes(record.getPath()), toBytes(record.getName()), record.m_Fields);
    }

    void writeBytes(std::string_view directory, std::string_view name,
                    const FsRecordFields& fields) override {
        own().add(directory, name, fields);
    }

    void writeRecords(fsscan::RecordStore&& records) override {
        if (records.size() == 0)
            return;
        m_Parts->push_back(std::move(records));
        m_OwnLast = false;
    }

private:
    // The part that single records go to: never one taken over from a provider.
    fsscan::RecordStore& own() {
        if (!m_OwnLast) {
            m_Parts->emplace_back();
            m_OwnLast = true;
        }
        return m_Parts->back();
    }

    std::shared_ptr<Parts> m_Parts;
    bool m_OwnLast = false;
};

FsResultSet_OnVector::FsResultSet_OnVector()
    : m_Parts(std::make_shared<Parts>()), m_Writer(std::make_unique<Writer>(m_Parts)) {}

FsResultSet_OnVector::~FsResultSet_OnVector() = default;

FsResultSetWriter* FsResultSet_OnVector::getWriter() { return m_Writer.get(); }

FsResultSetReader* FsResultSet_OnVector::getReader() { return new StoreReader(m_Parts); }

size_t FsResultSet_OnVector::size() const {
    size_t count = 0;
    for (const fsscan::RecordStore& part : *m_Parts)
        count += part.size();
    return count;
}
