// Records as name bytes: each directory text once, names in one buffer. Result sets keep their
// records so, and convert to wide text only when a record is read.
#pragma once

#include "fs/FsResultSet.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

class RecordStore {
public:
    struct Record {
        uint32_t directory;
        uint32_t nameLength;
        size_t nameOffset;
        FsRecordFields fields;
    };

    // `directory` ends with "/". Consecutive records of one directory share its text.
    void add(std::string_view directory, std::string_view name, const FsRecordFields& fields);
    void clear();

    size_t size() const { return m_Records.size(); }
    const Record& record(size_t i) const { return m_Records[i]; }
    std::string_view directory(uint32_t index) const { return m_Directories[index]; }
    std::string_view name(const Record& record) const {
        return std::string_view(m_Names).substr(record.nameOffset, record.nameLength);
    }

    void writeTo(FsResultSetWriter& writer) const;

private:
    std::vector<std::string> m_Directories;
    std::string m_Names;
    std::vector<Record> m_Records;
};

} // namespace fsscan
