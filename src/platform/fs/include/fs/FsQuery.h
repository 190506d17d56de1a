#pragma once

#include "fs/DriveType.h"
#include "fs/Export.h"
#include "fs/FsAnswerShape.h"

#include <string>
#include <utility>
#include <vector>

struct FsQueryPath {
    std::wstring path;
    bool recursive = true;
};

// What to look for and where. The query text is parsed by the provider that runs it.
class FS_API FsQuery {
public:
    FsQuery();
    FsQuery(const FsQuery&);
    FsQuery& operator=(const FsQuery&);
    virtual ~FsQuery();

    bool setAssumeAutoFSDriveType(DriveType type);
    // "*": every mounted file system from "/"; "$local::*": every local file system; any other
    // text is a directory.
    bool addIncludePath(const wchar_t* path, bool recursive);
    bool addExcludePath(const wchar_t* path, bool recursive);
    bool addIncludeFileSystem(const wchar_t* type);
    bool addExcludeFileSystem(const wchar_t* type);
    bool setQuery(const wchar_t* text);
    // What the caller reads of the answer (every record, fields maybe, until told). A walk keeps
    // only the records of the link selection, and of each directory only the first where each
    // directory is read once; the reader prepares the texts.
    void shapeAnswer(const FsAnswerShape& shape) { m_Shape = shape; }
    // A filter of the caller's own beside the query text (none until told): only the records
    // that pass both are kept. It is not part of the query text, which is received, traced and
    // reported as it was set.
    void narrowTo(std::wstring filter) { m_Narrowing = std::move(filter); }

    virtual const wchar_t* getQuery() const;

    DriveType assumeAutoFSDriveType() const { return m_AssumeAutoFS; }
    const std::vector<FsQueryPath>& includePaths() const { return m_IncludePaths; }
    const std::vector<FsQueryPath>& excludePaths() const { return m_ExcludePaths; }
    const std::vector<std::wstring>& includeFileSystems() const { return m_IncludeFileSystems; }
    const std::vector<std::wstring>& excludeFileSystems() const { return m_ExcludeFileSystems; }
    const FsAnswerShape& answerShape() const { return m_Shape; }
    const std::wstring& narrowing() const { return m_Narrowing; }

private:
    DriveType m_AssumeAutoFS = DRIVE_TYPE_NOT_ASSUMED;
    std::vector<FsQueryPath> m_IncludePaths;
    std::vector<FsQueryPath> m_ExcludePaths;
    std::vector<std::wstring> m_IncludeFileSystems;
    std::vector<std::wstring> m_ExcludeFileSystems;
    std::wstring m_Query;
    FsAnswerShape m_Shape;
    std::wstring m_Narrowing;
};
