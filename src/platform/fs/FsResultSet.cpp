#include "fs/FsResultSet.h"

#include "base/LosslessText.h"
#include "result/RecordStore.h"

namespace {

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

class StoreReader : public FsResultSetReader {
public:
    explicit StoreReader(std::shared_ptr<const fsscan::RecordStore> records)
        : m_Records(std::move(records)) {}

    void reset() override { m_Next = 0; }

    bool getNext(FsFileInfo& record) override {
        if (m_Next >= m_Records->size())
            return false;
        const fsscan::RecordStore::Record& stored = m_Records->record(m_Next++);
        if (stored.directory != m_Directory || m_DirectoryText.empty()) {
            m_Directory = stored.directory;
            m_DirectoryText.clear();
            base::appendBytesAsWide(m_Records->directory(stored.directory), m_DirectoryText);
        }
        record.m_Path = m_DirectoryText;
        record.m_Name.clear();
        base::appendBytesAsWide(m_Records->name(stored), record.m_Name);
        record.m_Fields = stored.fields;
        return true;
    }

private:
    std::shared_ptr<const fsscan::RecordStore> m_Records;
    size_t m_Next = 0;
    uint32_t m_Directory = 0;
    std::wstring m_DirectoryText;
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

FsResultSetReader::~FsResultSetReader() = default;

class FsResultSet_OnVector::Writer : public FsResultSetWriter {
public:
    explicit Writer(std::shared_ptr<fsscan::RecordStore> records) : m_Records(std::move(records)) {}

    void write(const FsFileInfo& record) override {
        m_Records->add(toBytes(record.m_Path), toBytes(record.m_Name), record.m_Fields);
    }

    void writeBytes(std::string_view directory, std::string_view name,
                    const FsRecordFields& fields) override {
        m_Records->add(directory, name, fields);
    }

private:
    std::shared_ptr<fsscan::RecordStore> m_Records;
};

FsResultSet_OnVector::FsResultSet_OnVector()
    : m_Records(std::make_shared<fsscan::RecordStore>()), m_Writer(std::make_unique<Writer>(m_Records)) {}

FsResultSet_OnVector::~FsResultSet_OnVector() = default;

FsResultSetWriter* FsResultSet_OnVector::getWriter() { return m_Writer.get(); }

FsResultSetReader* FsResultSet_OnVector::getReader() { return new StoreReader(m_Records); }

size_t FsResultSet_OnVector::size() const { return m_Records->size(); }
