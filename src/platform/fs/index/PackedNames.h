// The names of an index file, packed: each distinct name once, in sorted order, in blocks that
// keep of each name only what it does not share with the one before (front coding). A block
// holds at most kBlockSize bytes of names, so the offset of a name tells its block; it is
// checked and unpacked when a name in it is first read, and kept for the life of the index.
// A name too long to share a block lies apart, plainly, at an offset of kPlain or above.
//
// In a file: the plain names, then for each block where its packed bytes end and their
// checksum, then the packed bytes. An entry of a block is: bytes shared with the name before
// (one byte), bytes that follow (one byte), those bytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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

    // What a writer lays out; `offsets[i]` is where the i-th of the names given lies.
    struct Layout {
        std::string plain;
        std::vector<uint32_t> blockEnds; // in `packed`, one per block
        std::vector<uint32_t> checksums; // one per block
        std::string packed;
        std::vector<uint32_t> offsets;
    };
    // `names` need not be sorted or distinct; each is packed once.
    static Layout pack(const std::vector<std::string_view>& names);

    // Views of the parts of a file's names, which outlive this.
    PackedNames(std::string_view plain, const uint32_t* blockEnds, const uint32_t* checksums,
                uint32_t blockCount, std::string_view packed);
    PackedNames(const PackedNames&) = delete;
    PackedNames& operator=(const PackedNames&) = delete;
    ~PackedNames();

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
        const Block* unpacked = m_Blocks[block].load(std::memory_order_acquire);
        if (unpacked == nullptr)
            unpacked = unpack(static_cast<uint32_t>(block));
        const uint64_t at = offset & (kBlockSize - 1);
        return at <= unpacked->size && length <= unpacked->size - at
                   ? std::string_view(unpacked->bytes + at, length)
                   : std::string_view();
    }

private:
    struct Block {
        uint32_t size;
        char bytes[kBlockSize];
    };
    const Block* unpack(uint32_t block) const;

    std::string_view m_Plain;
    const uint32_t* m_BlockEnds;
    const uint32_t* m_Checksums;
    uint32_t m_BlockCount;
    std::string_view m_Packed;
    std::unique_ptr<std::atomic<const Block*>[]> m_Blocks;
};

} // namespace fsscan
