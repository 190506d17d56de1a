// The directory of the shared index files of "provider_remote_cache".
//
// It is opened from "/" one component at a time with openat and O_NOFOLLOW|O_DIRECTORY, and
// missing components are made with mkdirat (mode 0700), so no link on the way is followed.
// Every component must belong to root or to this user and be writable by no one else unless it
// is sticky (as /tmp is); the directory itself must belong to this user and be writable by no
// one else. Everything after that is done relative to the open directory.
//
// Files are named "index-<format version>-<hash of the key>.fssidx"; where the file system cannot write
// unnamed files, one being written is named "partial-..." until it is whole, and the next writer removes such
// a name that no live writer holds. A query is answered by the youngest file that covers its scope
// (Index::covers), so one index of /usr serves every query below /usr; a new file takes the place of those it
// covers. The index files together hold at most the configured number of bytes: the least recently used go
// first (a use sets a file's modify time), and the newest stays even when it alone is larger, with a warning.
// One process at a time writes the file of a key: it holds the lock "lock-<format version>-<hash of the key>"
// (flock) from the moment it finds no young file until it has written one, and the others wait for it.
#pragma once

#include "base/UniqueFd.h"
#include "index/Index.h"

#include <memory>
#include <string>
#include <vector>

namespace fsscan {

// A warning of the shared index: "<what> <path>: <reason>".
void traceCacheWarning(const char* what, const std::string& path, const std::string& reason);
// A progress message of the shared index: "<what> <path>".
void traceCacheProgress(const char* what, const std::string& path);

class CacheDirectory {
public:
    // Null with `reason` set when the path cannot be trusted or made.
    static std::unique_ptr<CacheDirectory> open(const std::string& path, uint64_t maxBytes,
                                                std::string& reason);

    // The youngest index file younger than `maxDataAge` seconds whose key covers `scope`, or
    // null. A file that cannot be used is reported and removed. Gives up when the deadline passes.
    std::shared_ptr<const Index> findCovering(const ScanScope& scope, int maxDataAge,
                                              const Deadline& deadline);

    // The lock of the writer of `key`'s file, once no other process holds it; an invalid
    // descriptor when the deadline passed first or the lock cannot be had. Closing it unlocks.
    base::UniqueFd lockWriter(const IndexKey& key, const Deadline& deadline) const;

    // Writes the index under the name of its key, then drops the files it covers and the least
    // recently used ones beyond the size limit. A failure is reported; a deadline that passes
    // leaves nothing.
    void store(const Index& index, const Deadline& deadline);

private:
    struct IndexFileEntry {
        std::string name;
        uint64_t size = 0;
        struct timespec lastUse {};
    };

    CacheDirectory(std::string path, base::UniqueFd fd, uint64_t maxBytes)
        : m_Path(std::move(path)), m_Fd(std::move(fd)), m_MaxBytes(maxBytes) {}

    std::vector<IndexFileEntry> indexFiles() const;
    base::UniqueFd openIndexFile(const std::string& name) const;
    void drop(const std::string& name, const char* what, const std::string& reason) const;
    void keepWithinLimit(const std::string& newest) const;
    std::string pathOf(const std::string& name) const { return m_Path + "/" + name; }

    std::string m_Path;
    base::UniqueFd m_Fd;
    uint64_t m_MaxBytes;
};

} // namespace fsscan
