#include "fs/FsResultSet.h"

#include "base/HugePages.h"
#include "base/LosslessText.h"
#include "base/TextHash.h"
#include "result/RecordStore.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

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

struct ReleaseCharacters {
    size_t bytes = 0;
    void operator()(wchar_t* characters) const noexcept { base::releaseLargeBuffer(characters, bytes); }
};

// The full paths of a run of one part's records, joined ahead: the run's record i has its text
// at starts[i], ending before the 0 at starts[i + 1] - 1.
struct JoinedRun {
    std::unique_ptr<wchar_t[], ReleaseCharacters> characters;
    std::vector<size_t> starts;
    std::vector<uint64_t> hashes;
};
// Runs of this many records: a part as large as most of the answer still spreads over threads.
constexpr size_t kJoinedRun = 8192;
// By part, then by run.
using PreparedPaths = std::vector<std::vector<JoinedRun>>;

// Records [begin, end) of `store`. A name's wide text is never longer than its bytes: each
// character takes at least one byte.
JoinedRun joinPaths(const fsscan::RecordStore& store, size_t begin, size_t end) {
    JoinedRun run;
    size_t bound = 0;
    for (size_t i = begin; i < end; ++i) {
        const fsscan::RecordStore::Record& record = store.record(i);
        bound += store.directory(record.directory).size() + record.nameLength + 1;
    }
    const size_t bytes = bound * sizeof(wchar_t);
    run.characters = std::unique_ptr<wchar_t[], ReleaseCharacters>(
        static_cast<wchar_t*>(base::allocateLargeBuffer(bytes)), ReleaseCharacters{bytes});
    run.starts.resize(end - begin + 1);
    run.hashes.resize(end - begin);
    wchar_t* const characters = run.characters.get();
    std::wstring directory;
    std::wstring name;
    uint64_t directoryHash = base::kTextHashStart;
    uint32_t current = 0;
    size_t at = 0;
    for (size_t i = begin; i < end; ++i) {
        const fsscan::RecordStore::Record& record = store.record(i);
        if (i == begin || record.directory != current) {
            current = record.directory;
            directory.clear();
            base::appendBytesAsWide(store.directory(current), directory);
            directoryHash = base::extendTextHash(base::kTextHashStart, directory.data(), directory.size());
        }
        name.clear();
        base::appendBytesAsWide(store.name(record), name);
        run.starts[i - begin] = at;
        std::memcpy(characters + at, directory.data(), directory.size() * sizeof(wchar_t));
        at += directory.size();
        std::memcpy(characters + at, name.data(), name.size() * sizeof(wchar_t));
        at += name.size();
        characters[at++] = L'\0';
        run.hashes[i - begin] = base::extendTextHash(directoryHash, name.data(), name.size());
    }
    run.starts[end - begin] = at;
    return run;
}

// The joining of every run on threads while the caller goes on; finish() takes part in it and
// waits for the rest. Every run is written by one thread and read only after finish().
class Joining {
public:
    Joining(std::shared_ptr<const Parts> parts, std::shared_ptr<PreparedPaths> paths, unsigned threads)
        : m_Parts(std::move(parts)), m_Paths(std::move(paths)) {
        for (size_t part = 0; part < m_Parts->size(); ++part) {
            const size_t records = (*m_Parts)[part].size();
            (*m_Paths)[part].resize((records + kJoinedRun - 1) / kJoinedRun);
            for (size_t run = 0; run * kJoinedRun < records; ++run)
                m_Work.push_back(Work{part, run});
        }
        const size_t helpers = std::min<size_t>(threads, m_Work.size());
        for (size_t i = 0; i < helpers; ++i) {
            try {
                m_Helpers.emplace_back([this] { join(); });
            } catch (const std::system_error&) {
                break; // finish() does the rest
            }
        }
    }
    Joining(const Joining&) = delete;
    Joining& operator=(const Joining&) = delete;
    ~Joining() { wait(); }

    // Rethrows what a thread could not join (memory).
    void finish() {
        join();
        wait();
        if (m_Failure)
            std::rethrow_exception(m_Failure);
    }

private:
    struct Work {
        size_t part;
        size_t run;
    };

    void join() {
        for (size_t i = m_Next.fetch_add(1); i < m_Work.size(); i = m_Next.fetch_add(1)) {
            const Work work = m_Work[i];
            const fsscan::RecordStore& store = (*m_Parts)[work.part];
            const size_t begin = work.run * kJoinedRun;
            try {
                (*m_Paths)[work.part][work.run] =
                    joinPaths(store, begin, std::min(store.size(), begin + kJoinedRun));
            } catch (...) {
                std::lock_guard<std::mutex> guard(m_FailureMutex);
                if (!m_Failure)
                    m_Failure = std::current_exception();
            }
        }
    }

    void wait() {
        for (std::thread& helper : m_Helpers)
            helper.join();
        m_Helpers.clear();
    }

    std::shared_ptr<const Parts> m_Parts;
    std::shared_ptr<PreparedPaths> m_Paths;
    std::vector<Work> m_Work;
    std::atomic<size_t> m_Next{0};
    std::vector<std::thread> m_Helpers;
    std::mutex m_FailureMutex;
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
        if (m_Joining) {
            const std::unique_ptr<Joining> joining = std::move(m_Joining);
            joining->finish();
        }
        for (;;) {
            while (m_Part < m_Parts->size() && m_Next >= (*m_Parts)[m_Part].size()) {
                ++m_Part;
                m_Next = 0;
                m_WindowEnd = m_WindowBegin = 0;
                m_PartWindowed = false;
            }
            if (m_Part >= m_Parts->size())
                return false;
            const size_t index = m_Next++;
            const fsscan::RecordStore::Record& stored = (*m_Parts)[m_Part].record(index);
            if (m_Links != FsLinkSelection::All &&
                ((stored.attr & FS_ATTRIBUTE_LINK) != 0) != (m_Links == FsLinkSelection::Links))
                continue;
            if (m_FirstOfEachDirectory && m_Part == m_GivenPart && stored.directory == m_GivenDirectory)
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
            fill(record, index);
            m_GivenPart = m_Part;
            m_GivenDirectory = stored.directory;
            return true;
        }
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

    // The texts are joined on threads while the caller goes on; the first getNext waits for them.
    std::shared_ptr<const void> prepareFullPaths() override {
        if (m_Paths)
            return m_Paths;
        auto paths = std::make_shared<PreparedPaths>(m_Parts->size());
        m_Joining = std::make_unique<Joining>(m_Parts, paths, threads());
        m_Paths = std::move(paths);
        return m_Paths;
    }

    unsigned threads() const override {
        unsigned threads = 1;
        for (const fsscan::RecordStore& part : *m_Parts)
            threads = std::max(threads, part.threads());
        return threads;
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
            const JoinedRun& run = (*m_Paths)[m_Part][index / kJoinedRun];
            const size_t at = index % kJoinedRun;
            record.m_FullPath = std::wstring_view(run.characters.get() + run.starts[at],
                                                  run.starts[at + 1] - run.starts[at] - 1);
            record.m_FullPathHash = run.hashes[at];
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

void FsResultSetReader::expectFields(bool) {}

void FsResultSetReader::selectLinks(FsLinkSelection) {}

void FsResultSetReader::firstOfEachDirectory(bool) {}

std::shared_ptr<const void> FsResultSetReader::prepareFullPaths() { return nullptr; }

unsigned FsResultSetReader::threads() const { return 1; }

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
