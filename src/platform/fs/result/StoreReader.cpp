#include "result/StoreReader.h"

#include "base/LosslessText.h"
#include "result/PathJoiner.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

namespace {

// Record numbers as FsFileInfo carries them: the part in the high bits.
constexpr unsigned kPartShift = 40;

class StoreReader : public FsResultSetReader, public FsFileInfo::FieldSource {
public:
    StoreReader(std::shared_ptr<const AnswerParts> parts, const std::optional<FsAnswerShape>& shape)
        : m_Parts(std::move(parts)), m_Shaped(shape.has_value()), m_Shape(shape.value_or(FsAnswerShape())),
          m_FieldsExpected(m_Shape.fields != FsAnswerShape::Fields::NotRead) {}

    // The texts are joined on threads while the caller goes on; the first getNext waits for them.
    void reset() override {
        m_Part = 0;
        m_Next = 0;
        m_WindowEnd = m_WindowBegin = 0;
        m_PartWindowed = false;
        if (m_Shaped && m_Shape.texts != FsAnswerShape::Texts::Records && !m_Paths)
            prepareTexts();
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
            for (; m_Next < store.size() && count < capacity; ++m_Next)
                if (prepared.seen[first + m_Next] == kFirstSeen)
                    paths[count++] = prepared.text(first + m_Next);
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

    FsAppliedShape applied() const override {
        FsAppliedShape applied;
        applied.threads = threads();
        if (!m_Shaped)
            return applied;
        applied.links = true;
        applied.fullPaths = m_Paths != nullptr;
        applied.eachTextOnce = m_RepeatsMarked;
        applied.texts = m_Paths;
        return applied;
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

    void prepareTexts() {
        auto paths = std::make_shared<PreparedPaths>();
        // Records are marked by their number in 32 bits.
        m_RepeatsMarked = m_Shape.eachTextOnce && recordCount() < UINT32_MAX;
        const JoinRule rule{m_Shape.texts == FsAnswerShape::Texts::FullPaths, m_RepeatsMarked, m_Shape.links};
        m_PathJoiner = std::make_unique<PathJoiner>(m_Parts, paths, threads(), rule);
        m_Paths = std::move(paths);
    }

    unsigned threads() const {
        unsigned threads = 1;
        for (const fsscan::RecordStore& part : *m_Parts)
            threads = std::max(threads, part.threads());
        return threads;
    }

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

    // Whether the marks of the prepared texts alone decide which records are given: no record is
    // stat'ed (none is in a window).
    bool marksDecide() const {
        return m_RepeatsMarked && !m_FieldsExpected && !m_FieldsWanted && m_WindowBegin == m_WindowEnd;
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
            if (!linkSelectionTakes(m_Shape.links, (stored.attr & FS_ATTRIBUTE_LINK) != 0))
                continue;
            if (m_RepeatsMarked && m_Paths->seen[m_Paths->firstRecord[m_Part] + index] == kRepeated)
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
    const bool m_Shaped; // a provider handed the query's shape on: this reader applies it
    const FsAnswerShape m_Shape;
    size_t m_Part = 0;
    size_t m_Next = 0;
    std::string_view m_DirectoryBytes; // what m_DirectoryText was converted from
    std::wstring m_DirectoryText;
    size_t m_WindowBegin = 0;
    size_t m_WindowEnd = 0;
    size_t m_WindowSize = 0;
    bool m_FieldsWanted = false;
    const bool m_FieldsExpected;
    bool m_PartWindowed = false; // a window of the current part was stat'ed
    std::vector<FsRecordFields> m_Window;
    std::unique_ptr<bool[]> m_Present;
    std::shared_ptr<const PreparedPaths> m_Paths;
    std::unique_ptr<PathJoiner> m_PathJoiner; // until the texts are all joined
    bool m_RepeatsMarked = false;             // the prepared texts mark repeats
};

} // namespace

FsResultSetReader* newStoreReader(std::shared_ptr<const AnswerParts> parts,
                                  const std::optional<FsAnswerShape>& shape) {
    return new StoreReader(std::move(parts), shape);
}

} // namespace fsscan
