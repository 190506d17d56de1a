#include "result/RecordStore.h"

namespace fsscan {

void RecordStore::add(std::string_view directory, std::string_view name, const FsRecordFields& fields) {
    if (m_Directories.empty() || m_Directories.back() != directory)
        m_Directories.emplace_back(directory);
    m_Records.push_back(Record{static_cast<uint32_t>(m_Directories.size() - 1),
                               static_cast<uint32_t>(name.size()), m_Names.size(), fields});
    m_Names.append(name);
}

void RecordStore::clear() {
    m_Directories.clear();
    m_Names.clear();
    m_Records.clear();
}

void RecordStore::writeTo(FsResultSetWriter& writer) const {
    for (const Record& record : m_Records)
        writer.writeBytes(m_Directories[record.directory], name(record), record.fields);
}

} // namespace fsscan
