#pragma once

#include "fs/Export.h"
#include "fs/FsAnswerShape.h"
#include "fs/FsFileInfo.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace fsscan {
class RecordStore;
}

// Providers write the matching records through a writer.
class FS_API FsResultSetWriter {
public:
    virtual ~FsResultSetWriter();
    // Before the records: the shape of the query's answer, which the providers hand on. This
    // implementation ignores it; the in-memory result set's reader prepares and applies it.
    virtual void expectShape(const FsAnswerShape& shape);
    virtual void write(const FsFileInfo& record) = 0;
    // The same as name bytes (`directory` ends with "/"), which the providers use. This
    // implementation converts to wide text and calls write(); the in-memory result set keeps
    // the bytes and converts only what is read.
    virtual void writeBytes(std::string_view directory, std::string_view name, const FsRecordFields& fields);
    // A provider's records at once. This implementation completes every record (stat'ing those
    // that carry their link bit only) and calls writeBytes(); the in-memory result set takes the
    // store over as it is and stats a record only when its reader asks for its fields.
    virtual void writeRecords(fsscan::RecordStore&& records);
};

class FS_API FsResultSetReader {
public:
    virtual ~FsResultSetReader();
    // Back to the first record; the first call also starts preparing the answer's shape.
    virtual void reset() = 0;
    // Fills `record` with the next record; false when none is left.
    virtual bool getNext(FsFileInfo& record) = 0;
    // How many records getNext gives at most, for the caller's reservations; 0 when not known.
    virtual size_t recordCount() const;
    // After reset(): which parts of the query's answer shape getNext applies (none from this
    // implementation). Asking costs nothing: the texts are prepared on the scan library's threads
    // while the caller goes on, and the first getNext waits for them.
    virtual FsAppliedShape applied() const;
    // Where full paths are applied, in place of getNext: the texts of the next records that
    // getNext would give, at most `capacity`, into `paths` (views of the prepared texts); 0 at the
    // end, and from a reader that applies no full paths.
    virtual size_t nextFullPaths(std::wstring_view* paths, size_t capacity);
};

// An in-memory result set. Readers share the records, so a reader stays valid after the result
// set is destroyed; the caller deletes each reader it takes. A reader converts a record's name
// to wide text when it is read, and its directory only when it differs from the previous one.
// Records that the provider did not stat are stat'ed by the reader, many at a time on threads:
// the first few hundred of each provider's part before they are handed out, the rest only once a
// record has been asked for a field beyond its link bit. A record whose entry is gone or cannot be stat'ed
// by then is left out.
class FS_API FsResultSet_OnVector {
public:
    FsResultSet_OnVector();
    FsResultSet_OnVector(const FsResultSet_OnVector&) = delete;
    FsResultSet_OnVector& operator=(const FsResultSet_OnVector&) = delete;
    ~FsResultSet_OnVector();

    FsResultSetWriter* getWriter();
    FsResultSetReader* getReader();
    size_t size() const;

private:
    class Writer;
    std::shared_ptr<std::vector<fsscan::RecordStore>> m_Parts;
    std::unique_ptr<Writer> m_Writer;
};
