#pragma once

#include "fs/Export.h"
#include "fs/FsFileInfo.h"

#include <cstdint>
#include <functional>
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
    // Back to the first record.
    virtual void reset() = 0;
    // Fills `record` with the next record; false when none is left.
    virtual bool getNext(FsFileInfo& record) = 0;
    // How many records getNext gives at most, for the caller's reservations; 0 when not known.
    virtual size_t recordCount() const;
    // Whether the caller will read sizes, inodes or times of records (assumed until told). A
    // reader that does not expect it hands records out without stat'ing any ahead; a field read
    // anyway is still stat'ed when it is read.
    virtual void expectFields(bool expected);
    // Which records getNext gives, by their link bit (all until told). A reader that can skips
    // the others without filling a record for them; one that cannot gives them all.
    virtual void selectLinks(FsLinkSelection selection);
    // Whether getNext gives only the first record of each run of records in one directory (all
    // until told), for a caller that reads their directories alone. A reader that cannot gives
    // them all.
    virtual void firstOfEachDirectory(bool only);
    // Asked before prepareFullPaths: whether the texts it joins (and getFullPath, nextFullPaths and
    // the repeats left out go by) are the records' directories alone, for a caller that reads
    // nothing else (not until told).
    virtual void joinDirectoriesOnly(bool only);
    // Joins every record's directory and name as wide text ahead, on the scan library's threads,
    // for FsFileInfo::getFullPath() (called after reset(), before the first getNext, which waits
    // for them: the caller may do other work meanwhile). The texts never change once getNext
    // gave them and live while the owner answered lives; null when this reader does not prepare
    // them, and getFullPath() stays empty then.
    virtual std::shared_ptr<const void> prepareFullPaths();
    // How many threads the scanner settings of the query let a caller spend on work over these
    // records; 1 when this reader does not know.
    virtual unsigned threads() const;
    // Runs `work` once on each of up to `count` threads, the calling one among them, and returns
    // when every run has returned: on threads the scan library keeps waiting between tasks,
    // where it has them, so that the caller starts none. `work` must not throw. Fewer runs
    // where the system gives no further thread; one, on the calling thread, from a reader that
    // keeps no threads.
    virtual void runOnThreads(unsigned count, const std::function<void()>& work);
    // Asked before prepareFullPaths: whether getNext then leaves out every record whose full path
    // equals that of an earlier record of the link selection in force (code point for code point,
    // so the first of equal paths is given), the comparing done on the scan library's threads
    // with the joining. False where this reader does not (also once it gives only the first
    // record of each directory): the caller removes repeats itself then.
    virtual bool leaveOutRepeatedFullPaths();
    // After prepareFullPaths, in place of getNext: the full paths of the next records that getNext
    // would give, at most `capacity`, into `paths` (views of the prepared texts); 0 at the end,
    // and from a reader that prepared none.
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
