// The directories and files of an index file, coded in blocks that are decoded into the flat
// records of IndexLayout when one of them is first read, and kept for the life of the index; and
// for each file name the files that bear it, which an exact name reads in place of a hash.
//
// Every number is a variable-length integer (seven bits a byte), most of them the difference from
// the record before, so a tree whose neighbours look alike costs a few bytes a record:
//   directories, kDirectoryBlock a block: the first file of the block, then for each directory its
//     parent, name offset, name length, children (and whether it was read), first child, files
//     and stamp;
//   files, kFileBlock a block: the name entries the block uses (PackedNames), the files whose type
//     is not a regular file's with their types, then a byte a file: its name among those entries;
//   names: for each name block, for each of its names, the byte length of a list, then the list:
//     each file of that name, by difference, and its type where it is not a regular file's.
// A block whose numbers do not add up decodes to records that hold nothing (no name, no files, no
// children, not read), which a search passes over; every number it does hold is checked where a
// search uses it (Index).
#pragma once

#include "index/IndexLayout.h"
#include "index/LazyBlocks.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

class PackedRecords {
public:
    static constexpr uint32_t kDirectoryBlockBits = 4;
    static constexpr uint32_t kDirectoryBlock = 1u << kDirectoryBlockBits;
    static constexpr uint32_t kFileBlockBits = 8;
    static constexpr uint32_t kFileBlock = 1u << kFileBlockBits;

    // What a writer lays out: each part's bytes and where each of its blocks ends in them.
    struct Layout {
        std::vector<uint64_t> directoryEnds;
        std::string directories;
        std::vector<uint64_t> fileEnds;
        std::string files;
        std::vector<uint64_t> postingEnds; // one per name block
        std::string postings;
    };
    // The records of `view`, with the offsets of its directories' names and the entries of its
    // files' names as `names` packs them (`nameCounts`: the names in each of its blocks).
    static void pack(const IndexView& view, const std::vector<uint32_t>& directoryNames,
                     const std::vector<uint32_t>& fileEntries, const std::vector<uint32_t>& nameCounts,
                     Layout& layout);

    static uint32_t blocksOf(uint32_t records, uint32_t bits) {
        return static_cast<uint32_t>((uint64_t{records} + (1u << bits) - 1) >> bits);
    }

    // Views of a file's parts, which outlive this; so does `names`.
    struct Parts {
        const uint64_t* directoryEnds;
        std::string_view directories;
        const uint64_t* fileEnds;
        std::string_view files;
        const uint64_t* postingEnds; // names.blockCount() of them
        std::string_view postings;
    };
    PackedRecords(const PackedNames& names, uint32_t directoryCount, uint32_t fileCount, const Parts& parts);
    PackedRecords(const PackedRecords&) = delete;
    PackedRecords& operator=(const PackedRecords&) = delete;

    // An empty record past the last.
    const IndexDirectory& directory(uint32_t d) const {
        if (d >= m_DirectoryCount)
            return kEmptyDirectory;
        const char* block = m_Directories.find(d >> kDirectoryBlockBits);
        if (block == nullptr)
            block = decodeDirectories(d >> kDirectoryBlockBits);
        return reinterpret_cast<const IndexDirectory*>(block)[d & (kDirectoryBlock - 1)];
    }
    const IndexFile& file(uint32_t f) const {
        if (f >= m_FileCount)
            return kEmptyFile;
        const char* block = m_Files.find(f >> kFileBlockBits);
        if (block == nullptr)
            block = decodeFiles(f >> kFileBlockBits);
        return reinterpret_cast<const IndexFile*>(block)[f & (kFileBlock - 1)];
    }

    struct NamedFile {
        uint32_t file;
        uint8_t type; // EntryType
    };
    // The files named by `entry` (PackedNames), in order; as many as the list holds whole.
    void filesNamed(uint32_t entry, std::vector<NamedFile>& files) const;

private:
    static const IndexDirectory kEmptyDirectory;
    static const IndexFile kEmptyFile;
    // What a block decodes to when it finds no room (it is larger than its share).
    static const std::array<IndexDirectory, kDirectoryBlock> kEmptyDirectories;
    static const std::array<IndexFile, kFileBlock> kEmptyFiles;

    // The block, decoded by this call or another thread's.
    const char* decodeDirectories(uint32_t block) const;
    const char* decodeFiles(uint32_t block) const;

    const PackedNames& m_Names;
    uint32_t m_DirectoryCount;
    uint32_t m_FileCount;
    Parts m_Parts;
    LazyBlocks m_Directories;
    LazyBlocks m_Files;
};

// The records of a view, wherever it keeps them.
inline const IndexDirectory& directoryAt(const IndexView& view, uint32_t d) {
    return view.packedRecords == nullptr ? view.directories[d] : view.packedRecords->directory(d);
}
inline const IndexFile& fileAt(const IndexView& view, uint32_t f) {
    return view.packedRecords == nullptr ? view.files[f] : view.packedRecords->file(f);
}

} // namespace fsscan
