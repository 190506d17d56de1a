// The index as flat arrays, in memory; an index file keeps them coded in blocks
// (PackedRecords), which decode into these records as they are read. Directories are numbered
// so that the children of each directory are consecutive, and the files of each directory too;
// directories [0, rootCount) are the roots of the walk, whose names are their whole paths.
#pragma once

#include "index/PackedNames.h"
#include "walk/DirectoryStamp.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace fsscan {

class PackedRecords;

constexpr uint32_t kNoEntry = UINT32_MAX;
constexpr uint32_t kFileMarkBits = 8;
constexpr uint32_t kFileMarkStep = 1u << kFileMarkBits;

inline uint32_t fileMarkCount(uint32_t files) { return (files + kFileMarkStep - 1) >> kFileMarkBits; }

// A directory whose entries the walk did not read (WalkVisitor::skipDirectory): the index holds
// its name, and what lies below it on the way to a file system mounted there, but not its files.
constexpr uint32_t kDirectoryNotRead = 1;

struct IndexDirectory {
    uint32_t parent; // kNoEntry for a root
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t firstChild;
    uint32_t childCount;
    uint32_t firstFile;
    uint32_t fileCount;
    uint32_t flags; // kDirectoryNotRead or zero
    // Taken before a walk read its entries, and kept by merges; unknown for a directory that
    // only changes put together.
    DirectoryStamp stamp;
};

struct IndexFile {
    uint32_t nameOffset;
    uint16_t nameLength;
    uint8_t type;     // EntryType
    uint8_t lastByte; // of the name: many globs reject a name by it alone
    uint32_t inode;   // low 32 bits; zero from an index file, which keeps none
};

// Views of the arrays, owned elsewhere. Files with equal names hash to one bucket; a bucket
// holds the first file, `chain` links each file to the next of its bucket. A name lies at its
// offset in `names`, or, where `packedNames` is set (an index file), in those. Where
// `packedRecords` is set (an index file), it holds the directories and files, and the files of
// a name are found through it: there are no buckets.
struct IndexView {
    const IndexDirectory* directories = nullptr;
    uint32_t directoryCount = 0;
    uint32_t rootCount = 0;
    const IndexFile* files = nullptr;
    uint32_t fileCount = 0;
    const char* names = nullptr;
    uint64_t namesSize = 0;
    const PackedNames* packedNames = nullptr;
    const uint32_t* buckets = nullptr;
    uint32_t bucketCount = 0; // a power of two
    const uint32_t* chain = nullptr;
    // Where set (an index file): the directory of every kFileMarkStep-th file, so that finding a
    // file's directory reads a few directories near it rather than a search of them all.
    const uint32_t* fileMarks = nullptr;
    const PackedRecords* packedRecords = nullptr;
};

// The name at `offset`, or the empty text where the view holds none there.
inline std::string_view nameIn(const IndexView& view, uint64_t offset, uint64_t length) {
    if (view.packedNames != nullptr)
        return view.packedNames->name(offset, length);
    return offset <= view.namesSize && length <= view.namesSize - offset
               ? std::string_view(view.names + offset, length)
               : std::string_view();
}

// The hash of a name for the buckets (FNV-1a; names are short).
inline uint32_t hashName(const char* name, size_t length) {
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < length; ++i)
        hash = (hash ^ static_cast<unsigned char>(name[i])) * 16777619u;
    return hash;
}

} // namespace fsscan
