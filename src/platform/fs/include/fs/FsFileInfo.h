#pragma once

#include "fs/Export.h"

#include <cstdint>
#include <string>
#include <string_view>

// Attribute bit of a symbolic link.
constexpr uint32_t FS_ATTRIBUTE_LINK = 0x1000;

// Records taken by their link bit: by a reader, or by a query's caller.
enum class FsLinkSelection { All, NonLinks, Links };

// The one link-selection rule: whether `selection` takes a record that is a link or not.
constexpr bool linkSelectionTakes(FsLinkSelection selection, bool isLink) {
    return selection == FsLinkSelection::All || isLink == (selection == FsLinkSelection::Links);
}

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
//
// A record may come with its name, directory and link bit only, when no part of the query needed
// more: the first read of its size, inode or a time then stats it, through the reader that filled
// it (which must still live). Its name and directory are converted to wide text at the first
// getName() and getPath(). Readers that never ask never pay for the stat or the conversion.
class FS_API FsFileInfo {
public:
    class FS_API FieldSource {
    public:
        virtual ~FieldSource();
        // Completes `record.m_Fields` and clears `record.m_FieldSource`.
        virtual void completeFields(const FsFileInfo& record) = 0;
        // Converts the name into `record.m_Name` and clears `record.m_NameSource`.
        virtual void completeName(const FsFileInfo& record) = 0;
        // Converts the directory into `record.m_Path` and clears `record.m_PathSource`.
        virtual void completePath(const FsFileInfo& record) = 0;
    };

    FsFileInfo();
    FsFileInfo(const FsFileInfo&);
    FsFileInfo& operator=(const FsFileInfo&);
    virtual ~FsFileInfo();

    const wchar_t* getName() const {
        if (m_NameSource != nullptr)
            m_NameSource->completeName(*this);
        return m_Name.c_str();
    }
    // The directory, ending with "/".
    const wchar_t* getPath() const {
        if (m_PathSource != nullptr)
            m_PathSource->completePath(*this);
        return m_Path.c_str();
    }
    uint32_t getAttr() const { return m_Fields.attr; }
    uint64_t getSize() const { return fields().size; }
    uint32_t getINode() const { return fields().inode; }
    int32_t getCreateTime() const { return fields().createTime; }
    int32_t getLastAccessTime() const { return fields().accessTime; }
    int32_t getLastModifyTime() const { return fields().modifyTime; }
    // The directory and the name joined, with a 0 after it, and its base::extendTextHash from
    // the start: filled by a reader that applies full paths (FsAppliedShape::fullPaths), in
    // memory that the prepared texts' owner keeps; empty otherwise.
    std::wstring_view getFullPath() const { return m_FullPath; }
    uint64_t getFullPathHash() const { return m_FullPathHash; }

    mutable std::wstring m_Name;
    mutable std::wstring m_Path;
    mutable FsRecordFields m_Fields;
    // Set while m_Fields holds the link bit only; `m_FieldIndex` is the source's own number.
    mutable FieldSource* m_FieldSource = nullptr;
    size_t m_FieldIndex = 0;
    // Set while m_Name is not converted yet: the source converts `m_NameBytes`.
    mutable FieldSource* m_NameSource = nullptr;
    std::string_view m_NameBytes;
    // Set while m_Path is not converted yet: the source converts `m_PathBytes`.
    mutable FieldSource* m_PathSource = nullptr;
    std::string_view m_PathBytes;
    std::wstring_view m_FullPath;
    uint64_t m_FullPathHash = 0;

private:
    const FsRecordFields& fields() const {
        if (m_FieldSource != nullptr)
            m_FieldSource->completeFields(*this);
        return m_Fields;
    }
};
