/*
 * Collects a query's records in parts and gives them back through a reader. The writer and the
 * result set share one vector of record stores: single records go into a part the writer opened,
 * while a provider's whole store is moved in as a part. The reader is made over that vector with
 * the shape the writer was told. The base writer and reader hold defaults for implementations that
 * do no more.
 */
#include "fs/FsResultSet.h"

#include "base/LosslessText.h"
#include "result/RecordStore.h"
#include "result/StoreReader.h"

#include <optional>
#include <string>

namespace {

using Parts = fsscan::AnswerParts;

// A text that the locale cannot represent keeps its representable characters.
std::string toBytes(const std::wstring& text) {
    if (std::optional<std::string> bytes = base::wideToBytes(text))
        return std::move(*bytes);
    std::string out;
    // Converted one by one, so a failing character costs only itself: of three with a bad second
    // one, the first and third stay around a "?".
    for (const wchar_t c : text) {
        const std::optional<std::string> one = base::wideToBytes(std::wstring_view(&c, 1));
        out += one ? *one : "?";
    }
    return out;
}

} // namespace

FsResultSetWriter::~FsResultSetWriter() = default;

void FsResultSetWriter::expectShape(const FsAnswerShape&) {}

// Falls back on write(), so a writer that overrides only that still receives records given as
// bytes.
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

FsAppliedShape FsResultSetReader::applied() const { return FsAppliedShape(); }

size_t FsResultSetReader::nextFullPaths(std::wstring_view*, size_t) { return 0; }

class FsResultSet_OnVector::Writer : public FsResultSetWriter {
public:
    explicit Writer(std::shared_ptr<Parts> parts) : m_Parts(std::move(parts)) {}

    void expectShape(const FsAnswerShape& shape) override { m_Shape = shape; }

    void write(const FsFileInfo& record) override {
        // Completes a record that carries its name bytes and link bit only.
        static_cast<void>(record.getINode());
        // Reads m_Fields directly, past the getters that complete it, so the call above has to
        // come first.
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
        // The next single record opens a new part behind this one, which keeps the order of
        // arrival: two singles, a store and a single make three parts.
        m_OwnLast = false;
    }

    // None where no provider handed one on: the reader then applies nothing.
    const std::optional<FsAnswerShape>& shape() const { return m_Shape; }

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
    std::optional<FsAnswerShape> m_Shape;
};

FsResultSet_OnVector::FsResultSet_OnVector()
    : m_Parts(std::make_shared<Parts>()), m_Writer(std::make_unique<Writer>(m_Parts)) {}

FsResultSet_OnVector::~FsResultSet_OnVector() = default;

FsResultSetWriter* FsResultSet_OnVector::getWriter() { return m_Writer.get(); }

FsResultSetReader* FsResultSet_OnVector::getReader() {
    // The shape is the one held at this call, so expectShape belongs before it.
    return fsscan::newStoreReader(m_Parts, m_Writer->shape());
}

size_t FsResultSet_OnVector::size() const {
    size_t count = 0;
    for (const fsscan::RecordStore& part : *m_Parts)
        count += part.size();
    return count;
}
