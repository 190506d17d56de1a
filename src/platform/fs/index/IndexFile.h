// Index files: the index behind a header, read by mapping the file.
//
//   header | key text | names | records: directories, files, the files of each name | file marks
//                                                                              (8-byte aligned)
//
// The header holds a magic, the format version, a byte-order mark, the build time, the size of
// the file, a checksum of the header and the key text, and the offset and size of each part.
// A file holds each distinct name once (PackedNames), the directories and files coded in blocks
// with the files of each name in place of buckets (PackedRecords), and the directory of every
// kFileMarkStep-th file. A file is used only when it is a regular file of this user that no one
// else may write, every header value is consistent with the file's size, the checksum is right,
// the build time is not after now and the key text parses; anything else is reported and the
// file ignored. A load reads nothing else: each block is checked when a search first reads it
// (PackedNames, PackedRecords) and each number where a search uses it (Index), so that a query
// of one name costs the pages it reads, not the file's size.
#pragma once

#include "index/Index.h"

#include <memory>
#include <string>
#include <string_view>

namespace fsscan {

constexpr uint32_t kIndexFileVersion = 11;
constexpr size_t kIndexFileHeaderSize = 200;

// Writes the index, one in memory, into `fd`, an empty file open for writing. False with
// `problem` set when a write fails or the deadline passes first; the file then holds a part,
// for the caller to drop.
bool writeIndexFile(const Index& index, int fd, const Deadline& deadline, std::string& problem);

// What the header of an index file says, read without checking the rest of the file.
struct IndexFileSummary {
    IndexKey key;
    int64_t builtAt = 0; // wall-clock milliseconds
};
bool readIndexFileSummary(int fd, IndexFileSummary& summary, std::string& problem);

// The index mapped from `fd`, with the key its file names, or null with `problem` set.
std::shared_ptr<const Index> loadIndexFile(int fd, std::string& problem);

// A 64-bit checksum of a byte range.
uint64_t checksumBytes(const void* data, size_t size);
// The checksum that the header at `header` (kIndexFileHeaderSize bytes, its own checksum taken as
// zero) holds for itself and for `key`, its key text: for tools that make files by hand.
uint64_t indexFileHeaderChecksum(const void* header, std::string_view key);

} // namespace fsscan
