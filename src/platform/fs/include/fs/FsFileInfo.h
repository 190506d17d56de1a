#pragma once

#include "fs/Export.h"

#include <cstdint>
#include <string>

// Attribute bit of a symbolic link.
constexpr uint32_t FS_ATTRIBUTE_LINK = 0x1000;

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
    uint32_t getAttr() const { return m_Attr; }
    uint64_t getSize() const { return m_Size; }
    uint32_t getINode() const { return m_INode; }
    // Seconds since the epoch; create is the birth time where the file system keeps it, else
    // the status change time.
    int32_t getCreateTime() const { return m_CreateTime; }
    int32_t getLastAccessTime() const { return m_AccessTime; }
    int32_t getLastModifyTime() const { return m_ModifyTime; }

    std::wstring m_Name;
    std::wstring m_Path;
    uint32_t m_Attr = 0;
    uint64_t m_Size = 0;
    uint32_t m_INode = 0;
    int32_t m_CreateTime = 0;
    int32_t m_AccessTime = 0;
    int32_t m_ModifyTime = 0;
};
