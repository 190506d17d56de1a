/*
 * Collects the terms of a search: paths and file system types to include or exclude, a query text
 * and a drive type. The add methods append, so repeated calls accumulate and duplicates stay,
 * while the set methods replace the earlier value. A null argument answers false and changes
 * nothing.
 */
#include "fs/FsQuery.h"

FsQuery::FsQuery() = default;
FsQuery::FsQuery(const FsQuery&) = default;
FsQuery& FsQuery::operator=(const FsQuery&) = default;
FsQuery::~FsQuery() = default;

bool FsQuery::setAssumeAutoFSDriveType(DriveType type) {
    m_AssumeAutoFS = type;
    return true;
}

bool FsQuery::addIncludePath(const wchar_t* path, bool recursive) {
    if (path == nullptr)
        return false;
    m_IncludePaths.push_back(FsQueryPath{path, recursive});
    return true;
}

bool FsQuery::addExcludePath(const wchar_t* path, bool recursive) {
    if (path == nullptr)
        return false;
    m_ExcludePaths.push_back(FsQueryPath{path, recursive});
    return true;
}

bool FsQuery::addIncludeFileSystem(const wchar_t* type) {
    if (type == nullptr)
        return false;
    m_IncludeFileSystems.emplace_back(type);
    return true;
}

bool FsQuery::addExcludeFileSystem(const wchar_t* type) {
    if (type == nullptr)
        return false;
    m_ExcludeFileSystems.emplace_back(type);
    return true;
}

bool FsQuery::setQuery(const wchar_t* text) {
    if (text == nullptr)
        return false;
    m_Query = text;
    return true;
}

// Points into m_Query: the next setQuery() or the end of this object invalidates it.
const wchar_t* FsQuery::getQuery() const { return m_Query.c_str(); }
