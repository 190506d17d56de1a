#include "fs/FsResultSet.h"

FsResultSetWriter::~FsResultSetWriter() = default;
FsResultSetReader::~FsResultSetReader() = default;

class FsResultSet_OnVector::Writer : public FsResultSetWriter {
public:
    explicit Writer(std::shared_ptr<std::vector<FsFileInfo>> records) : m_Records(std::move(records)) {}
    void write(const FsFileInfo& record) override { m_Records->push_back(record); }

private:
    std::shared_ptr<std::vector<FsFileInfo>> m_Records;
};

namespace {

class VectorReader : public FsResultSetReader {
public:
    explicit VectorReader(std::shared_ptr<const std::vector<FsFileInfo>> records)
        : m_Records(std::move(records)) {}
    void reset() override { m_Next = 0; }
    bool getNext(FsFileInfo& record) override {
        if (m_Next >= m_Records->size())
            return false;
        record = (*m_Records)[m_Next++];
        return true;
    }

private:
    std::shared_ptr<const std::vector<FsFileInfo>> m_Records;
    size_t m_Next = 0;
};

} // namespace

FsResultSet_OnVector::FsResultSet_OnVector()
    : m_Records(std::make_shared<std::vector<FsFileInfo>>()), m_Writer(std::make_unique<Writer>(m_Records)) {}

FsResultSet_OnVector::~FsResultSet_OnVector() = default;

FsResultSetWriter* FsResultSet_OnVector::getWriter() { return m_Writer.get(); }

FsResultSetReader* FsResultSet_OnVector::getReader() { return new VectorReader(m_Records); }

size_t FsResultSet_OnVector::size() const { return m_Records->size(); }
