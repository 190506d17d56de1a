#include "result/StoreReader.h"

#include "TaskGroup.h"
#include "base/LosslessText.h"
#include "result/PathJoiner.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

namespace {

// Record numbers as FsFileInfo carries them: the part in the high bits.
constexpr unsigned kPartShift = 40;

class StoreReader : public FsResultSetReader, public FsFileInfo::FieldSource {
public:
    explicit StoreReader(std::shared_ptr<const AnswerParts> parts) : m_Parts(std::move(parts)) {}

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
        m_PathJoiner = std::make_unique<PathJoiner>(
            m_Parts, paths, threads(), JoinRule{!m_DirectoriesOnly, m_RepeatsMarked, m_MarkedLinks});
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
        if (m_PathJoiner) {
            const std::unique_ptr<PathJoiner> joining = std::move(m_PathJoiner);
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
            if (!linkSelectionTakes(m_Links, (stored.attr & FS_ATTRIBUTE_LINK) != 0))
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

    std::shared_ptr<const AnswerParts> m_Parts;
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
    std::unique_ptr<PathJoiner> m_PathJoiner; // until the texts are all joined
    bool m_LeaveOutRepeats = false;           // asked for before the texts were prepared
    bool m_DirectoriesOnly = false;           // the texts are the records' directories
    // Whether the prepared texts mark repeats, and among the records of which selection: a
    // reader told another selection since gives every record again.
    bool m_RepeatsMarked = false;
    FsLinkSelection m_MarkedLinks = FsLinkSelection::All;
};

} // namespace

FsResultSetReader* newStoreReader(std::shared_ptr<const AnswerParts> parts) {
    return new StoreReader(std::move(parts));
}

} // namespace fsscan
