#pragma once

#include "fs/Export.h"

#include <cstdint>
#include <string>

// Attribute bit of a symbolic link.
constexpr uint32_t FS_ATTRIBUTE_LINK = 0x1000;

// The numbers of one file record: what the stat of an entry gives, and what the filter, the
// result set and every reader see, in this one form and width.
struct FsRecordFields {
    uint32_t attr = 0; // FS_ATTRIBUTE_LINK
    uint64_t size = 0;
    uint32_t inode = 0; // low 32 bits
    // Seconds since the epoch; create is the birth time where the file system keeps it, else
    // the status change time.
    int32_t createTime = 0;
    int32_t accessTime = 0;
    int32_t modifyTime = 0;
};

// One file record. The texts stay valid until the record is refilled.
class FS_API FsFileInfo {
public:
    FsFileInfo();
    FsFileInfo(const FsFileInfo&);
    FsFileInfo& operator=(const FsFileInfo&);
    virtual ~FsFileInfo();

    const wchar_t* getName() const { return m_Name.c_str(); }
    // The directory, ending with "/".
    const wchar_t* getPath() const { return m_Path.c_str(); }
    uint32_t getAttr() const { return m_Fields.attr; }
    uint64_t getSize() const { return m_Fields.size; }
    uint32_t getINode() const { return m_Fields.inode; }
    int32_t getCreateTime() const { return m_Fields.createTime; }
    int32_t getLastAccessTime() const { return m_Fields.accessTime; }
    int32_t getLastModifyTime() const { return m_Fields.modifyTime; }

    std::wstring m_Name;
    std::wstring m_Path;
    FsRecordFields m_Fields;
};
