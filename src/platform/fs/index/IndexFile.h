// Index files: the arrays of IndexLayout behind a header, read by mapping the file.
//
//   header | key text | directories | files | names | buckets | chain     (8-byte aligned)
//
// The header holds a magic, the format version, a byte-order mark, the build time, the size of
// the file, a checksum of the whole file (the header included, its checksum field read as 0),
// and the offset and count of each part.
// A file is used only when it is a regular file of this user that no one else may write, every
// header value is consistent with the file's size, the checksum is right, the key text is the
// one asked for, the build time is not after now and the arrays are well formed. Anything else is reported
// and the file ignored.
#pragma once

#include "index/Index.h"

#include <memory>
#include <string>

namespace fsscan {

constexpr uint32_t kIndexFileVersion = 3;
constexpr size_t kIndexFileHeaderSize = 128;

// Writes to a temporary file beside `path` (mode 0600) and renames it into place, so a reader
// sees the old file or the new one, never a part. False with `problem` set on failure.
bool saveIndexFile(const Index& index, const std::string& path, std::string& problem);

// The index mapped from `path`, or null with `problem` set. `key` becomes the index's key.
std::shared_ptr<const Index> loadIndexFile(const std::string& path, const IndexKey& key,
                                           std::string& problem);

// A 64-bit checksum of a byte range, fast enough to check a mapped file on every load.
uint64_t checksumBytes(const void* data, size_t size);
// The checksum an index file of `size` bytes (at least kIndexFileHeaderSize) must hold.
uint64_t indexFileChecksum(const void* file, size_t size);

} // namespace fsscan
