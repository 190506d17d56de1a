// The names of an index file, packed: each distinct name once, in sorted order, in blocks that
// keep of each name only what it does not share with the one before (front coding). A block
// holds at most kBlockSize bytes of names, so the offset of a name tells its block; it is
// checked and unpacked when a name in it is first read, and kept for the life of the index.
// A name too long to share a block lies apart, plainly, at an offset of kPlain or above.
// A packed name is also known by its entry (its block, and its place among the block's names),
// which the file's records use: an entry numbers one of far fewer names than the offsets do.
//
// In a file: the plain names, then for each block where its packed bytes end and their
// checksum, then the packed bytes. An entry of a block is: bytes shared with the name before
// (one byte), bytes that follow (one byte), those bytes.
#pragma once

#include "index/LazyBlocks.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

class PackedNames {
public:
    static constexpr uint32_t kBlockBits = 10;
    static constexpr uint32_t kBlockSize = 1u << kBlockBits;
    static constexpr uint64_t kPlain = uint64_t{1} << 31;
    static constexpr uint32_t kLongestPacked = 255;
    // An entry is (block << kBlockBits) | its place; a block holds at most kBlockSize names.
    static constexpr uint32_t kNoName = UINT32_MAX;

    // What a writer lays out; `offsets[i]` is where the i-th of the names given lies.
    struct Layout {
        std::string plain;
        std::vector<uint32_t> blockEnds;   // in `packed`, one per block
        std::vector<uint32_t> checksums;   // one per block
        std::vector<uint32_t> blockCounts; // of names, one per block
        std::string packed;
        std::vector<uint32_t> offsets;
        std::vector<uint32_t> entries; // of the i-th name given, or kNoName for a plain one
    };
    // `names` need not be sorted or distinct; each is packed once.
    static Layout pack(const std::vector<std::string_view>& names);

    // Views of the parts of a file's names, which outlive this.
    PackedNames(std::string_view plain, const uint32_t* blockEnds, const uint32_t* checksums,
                uint32_t blockCount, std::string_view packed);
    PackedNames(const PackedNames&) = delete;
    PackedNames& operator=(const PackedNames&) = delete;

    // The name at `offset`, or the empty text where the file holds none (it is damaged).
    std::string_view name(uint64_t offset, uint64_t length) const {
        if (offset >= kPlain) {
            offset -= kPlain;
            return offset <= m_Plain.size() && length <= m_Plain.size() - offset
                       ? m_Plain.substr(offset, length)
                       : std::string_view();
        }
        const uint64_t block = offset >> kBlockBits;
        if (block >= m_BlockCount)
            return {};
        const Block unpacked = this->block(static_cast<uint32_t>(block));
        const uint64_t at = offset & (kBlockSize - 1);
        return at <= unpacked.size && length <= unpacked.size - at
                   ? std::string_view(unpacked.bytes + at, length)
                   : std::string_view();
    }

    // The offset and length of the name of `entry`; false where the file holds none (damaged).
    bool entryName(uint32_t entry, uint32_t& offset, uint32_t& length) const;
    // The entry of `name`, or kNoName: a search of the blocks by their first names, and of the
    // one block that may hold it.
    uint32_t find(std::string_view name) const;
    uint32_t blockCount() const { return m_BlockCount; }

    // Each name of block `block` with its place, in order, read through once and not kept:
    // what a reader of every name takes. None where the block is damaged, as for name().
    template <typename Visit> void forEachName(uint32_t block, Visit&& visit) const {
        std::string_view bytes;
        uint32_t count = 0;
        uint32_t size = 0;
        if (!checkedBlock(block, bytes, count, size))
            return;
        char name[2 * kLongestPacked];
        size_t length = 0;
        uint32_t place = 0;
        for (size_t at = 0; at < bytes.size(); ++place) {
            const auto shared = static_cast<unsigned char>(bytes[at]);
            const auto rest = static_cast<unsigned char>(bytes[at + 1]);
            std::memcpy(name + shared, bytes.data() + at + 2, rest);
            length = size_t{shared} + rest;
            at += 2 + size_t{rest};
            visit(place, std::string_view(name, length));
        }
    }

private:
    static constexpr size_t kUnpackedHeader = 8; // size and count
    // The names of one block, unpacked: `count` names, each from its start to the next one's in
    // `bytes`, which holds `size` bytes.
    struct Block {
        uint32_t size = 0;
        uint32_t count = 0;
        const uint16_t* starts = nullptr; // count + 1 of them
        const char* bytes = nullptr;

        std::string_view name(uint32_t place) const {
            return std::string_view(bytes + starts[place], uint32_t{starts[place + 1]} - starts[place]);
        }
    };
    Block block(uint32_t block) const {
        const char* unpacked = m_Blocks.find(block);
        return blockAt(unpacked != nullptr ? unpacked : unpack(block));
    }
    // An unpacked block as it lies: its size and count, the starts, then the bytes.
    static Block blockAt(const char* unpacked) {
        Block at;
        std::memcpy(&at.size, unpacked, sizeof at.size);
        std::memcpy(&at.count, unpacked + 4, sizeof at.count);
        at.starts = reinterpret_cast<const uint16_t*>(unpacked + kUnpackedHeader);
        at.bytes = unpacked + kUnpackedHeader + 2 * (size_t{at.count} + 1);
        return at;
    }
    // The first name of a block as its packed bytes hold it, unchecked but within the block.
    std::string_view firstName(uint32_t block) const;
    const char* unpack(uint32_t block) const;
    // The packed bytes of a block whose checksum is right and whose names add up as unpack()
    // takes them, with their count and unpacked size.
    bool checkedBlock(uint32_t block, std::string_view& bytes, uint32_t& count, uint32_t& size) const;

    std::string_view m_Plain;
    const uint32_t* m_BlockEnds;
    const uint32_t* m_Checksums;
    uint32_t m_BlockCount;
    std::string_view m_Packed;
    LazyBlocks m_Blocks;
};

} // namespace fsscan
