#include "index/PackedNames.h"

#include "index/IndexFile.h"

#include <algorithm>
#include <cstring>

namespace fsscan {

namespace {

uint32_t blockChecksum(const char* bytes, size_t size) {
    return static_cast<uint32_t>(checksumBytes(bytes, size));
}

} // namespace

PackedNames::Layout PackedNames::pack(const std::vector<std::string_view>& names) {
    Layout layout;
    layout.offsets.resize(names.size());
    std::vector<uint32_t> order(names.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    std::string_view previous;
    uint64_t previousOffset = 0;
    uint32_t used = 0; // bytes of names in the block being packed
    size_t blockStart = 0;
    auto endBlock = [&] {
        layout.blockEnds.push_back(static_cast<uint32_t>(layout.packed.size()));
        layout.checksums.push_back(
            blockChecksum(layout.packed.data() + blockStart, layout.packed.size() - blockStart));
    };
    bool started = false;
    for (const uint32_t i : order) {
        const std::string_view name = names[i];
        if (started && name == previous) {
            layout.offsets[i] = static_cast<uint32_t>(previousOffset);
            continue;
        }
        if (name.size() > kLongestPacked) {
            layout.offsets[i] = static_cast<uint32_t>(kPlain + layout.plain.size());
            layout.plain.append(name);
            continue;
        }
        if (!started || used + name.size() > kBlockSize) {
            if (started)
                endBlock();
            started = true;
            blockStart = layout.packed.size();
            used = 0;
            previous = {};
        }
        size_t shared = 0;
        while (shared < previous.size() && shared < name.size() && previous[shared] == name[shared])
            ++shared;
        layout.packed.push_back(static_cast<char>(shared));
        layout.packed.push_back(static_cast<char>(name.size() - shared));
        layout.packed.append(name.substr(shared));
        previousOffset = (uint64_t{layout.blockEnds.size()} << kBlockBits) + used;
        layout.offsets[i] = static_cast<uint32_t>(previousOffset);
        used += static_cast<uint32_t>(name.size());
        previous = name;
    }
    if (started)
        endBlock();
    return layout;
}

PackedNames::PackedNames(std::string_view plain, const uint32_t* blockEnds, const uint32_t* checksums,
                         uint32_t blockCount, std::string_view packed)
    : m_Plain(plain), m_BlockEnds(blockEnds), m_Checksums(checksums), m_BlockCount(blockCount),
      m_Packed(packed), m_Blocks(new std::atomic<const Block*>[blockCount]) {
    for (uint32_t b = 0; b < blockCount; ++b)
        m_Blocks[b].store(nullptr, std::memory_order_relaxed);
}

PackedNames::~PackedNames() {
    for (uint32_t b = 0; b < m_BlockCount; ++b)
        delete m_Blocks[b].load(std::memory_order_relaxed);
}

// A block whose bytes do not add up unpacks to no names: each name in it reads as empty.
const PackedNames::Block* PackedNames::unpack(uint32_t block) const {
    std::unique_ptr<Block> unpacked(new Block); // its bytes are written before they are read
    unpacked->size = 0;
    const uint32_t begin = block == 0 ? 0 : m_BlockEnds[block - 1];
    const uint32_t end = m_BlockEnds[block];
    if (begin <= end && end <= m_Packed.size() &&
        blockChecksum(m_Packed.data() + begin, end - begin) == m_Checksums[block]) {
        uint32_t size = 0;
        uint32_t previousStart = 0;
        bool whole = true;
        for (uint32_t at = begin; at < end && whole;) {
            if (end - at < 2) {
                whole = false;
                break;
            }
            const auto shared = static_cast<unsigned char>(m_Packed[at]);
            const auto rest = static_cast<unsigned char>(m_Packed[at + 1]);
            at += 2;
            whole = shared <= size - previousStart && rest <= end - at && size + shared + rest <= kBlockSize;
            if (!whole)
                break;
            std::memmove(unpacked->bytes + size, unpacked->bytes + previousStart, shared);
            std::memcpy(unpacked->bytes + size + shared, m_Packed.data() + at, rest);
            previousStart = size;
            size += shared + rest;
            at += rest;
        }
        if (whole)
            unpacked->size = size;
    }
    const Block* expected = nullptr;
    if (m_Blocks[block].compare_exchange_strong(expected, unpacked.get(), std::memory_order_acq_rel))
        return unpacked.release();
    return expected; // another thread unpacked it first
}

} // namespace fsscan
