#pragma once

#include "fs/Export.h"
#include "fs/FsGlue.h"
#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"

// Answers of runQuery.
constexpr int FS_QUERY_OK = 0;
constexpr int FS_QUERY_FAILED = 1;
constexpr int FS_QUERY_TIMED_OUT = 2;

class FS_API FsProvider {
public:
    FsProvider();
    FsProvider(const FsProvider&) = delete;
    FsProvider& operator=(const FsProvider&) = delete;
    // Unloads the provider.
    virtual ~FsProvider();

    virtual void setGlue(FsGlue* glue);
    // Writes every matching record; maxDataAge in seconds, maxQueryTime in milliseconds (0 or
    // less: no limit). Answers FS_QUERY_OK, FS_QUERY_TIMED_OUT, or another code on failure.
    virtual int runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                         int maxQueryTime) = 0;

protected:
    FsGlue* m_Glue = nullptr;
};
