/*
 * Packs names into front-coded blocks and reads them back by offset, by entry or by text. pack()
 * sorts the names and lays out blocks that each decode alone. On the reading side the first use of
 * a block goes through unpack(), which claims it, has checkedBlock() verify the bytes, expands
 * them into shared room and publishes the result for all threads. find() chooses its block from
 * the packed bytes alone, so a search unpacks one block at most.
 */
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

// Sorts indices rather than the names, so that offsets and entries land at the positions of the
// names as given. The sort puts equal names side by side, where one comparison finds a repeat.
PackedNames::Layout PackedNames::pack(const std::vector<std::string_view>& names) {
    Layout layout;
    layout.offsets.resize(names.size());
    layout.entries.assign(names.size(), kNoName);
    std::vector<uint32_t> order(names.size());
    for (uint32_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&names](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    std::string_view previous;
    uint64_t previousOffset = 0;
    uint32_t previousEntry = kNoName;
    uint32_t used = 0; // bytes of names in the block being packed
    size_t blockStart = 0;
    uint32_t count = 0; // names in the block being packed
    auto endBlock = [&] {
        layout.blockCounts.push_back(count);
        layout.blockEnds.push_back(static_cast<uint32_t>(layout.packed.size()));
        layout.checksums.push_back(
            blockChecksum(layout.packed.data() + blockStart, layout.packed.size() - blockStart));
    };
    // `previous` starts out empty, which is also a possible name; the flag keeps an empty first
    // name from passing for a repeat.
    bool started = false;
    for (const uint32_t i : order) {
        const std::string_view name = names[i];
        if (started && name == previous) {
            layout.offsets[i] = static_cast<uint32_t>(previousOffset);
            layout.entries[i] = previousEntry;
            continue;
        }
        if (name.size() > kLongestPacked) {
            layout.offsets[i] = static_cast<uint32_t>(kPlain + layout.plain.size());
            layout.plain.append(name);
            continue;
        }
        // The limit counts unpacked bytes: with 1000 used, a name of 30 opens the next block. It
        // keeps each start, and the limit on names each place, within the low kBlockBits of an
        // offset or entry.
        if (!started || used + name.size() > kBlockSize || count == kBlockSize) {
            if (started)
                endBlock();
            started = true;
            blockStart = layout.packed.size();
            used = 0;
            count = 0;
            // The first name of a block shares nothing, so the block unpacks without the one
            // before and firstName() can read it as it lies.
            previous = {};
        }
        // After "abc", the name "abd" is stored as 2, 1, "d": two bytes shared, one that follows.
        size_t shared = 0;
        while (shared < previous.size() && shared < name.size() && previous[shared] == name[shared])
            ++shared;
        layout.packed.push_back(static_cast<char>(shared));
        layout.packed.push_back(static_cast<char>(name.size() - shared));
        layout.packed.append(name.substr(shared));
        // The number of ended blocks is the index of the open one. In block 2, after 100 bytes and
        // 7 names, the offset is 2 * 1024 + 100 = 2148 and the entry 2 * 1024 + 7 = 2055.
        previousOffset = (uint64_t{layout.blockEnds.size()} << kBlockBits) + used;
        layout.offsets[i] = static_cast<uint32_t>(previousOffset);
        previousEntry = static_cast<uint32_t>((layout.blockEnds.size() << kBlockBits) + count);
        layout.entries[i] = previousEntry;
        ++count;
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
      m_Packed(packed),
      m_Blocks(uint64_t{blockCount} * (kUnpackedHeader + 2 * (kBlockSize + 1) + kBlockSize), blockCount) {}

// Walks the lengths of a whole block before anything is copied, since unpack() and forEachName()
// copy by those lengths without checking them again. The outputs count only when it returns true.
bool PackedNames::checkedBlock(uint32_t block, std::string_view& bytes, uint32_t& count,
                               uint32_t& size) const {
    if (block >= m_BlockCount)
        return false;
    const uint32_t begin = block == 0 ? 0 : m_BlockEnds[block - 1];
    const uint32_t end = m_BlockEnds[block];
    if (begin > end || end > m_Packed.size() ||
        blockChecksum(m_Packed.data() + begin, end - begin) != m_Checksums[block])
        return false;
    bytes = m_Packed.substr(begin, end - begin);
    size = 0;
    count = 0;
    uint32_t previousLength = 0;
    for (size_t at = 0; at < bytes.size(); ++count) {
        if (bytes.size() - at < 2 || count == kBlockSize)
            return false;
        const auto shared = static_cast<unsigned char>(bytes[at]);
        const auto rest = static_cast<unsigned char>(bytes[at + 1]);
        at += 2;
        // A name can share no more than the one before it has, so the first must share zero. The
        // size limit also keeps every start within 16 bits.
        if (shared > previousLength || rest > bytes.size() - at || size + shared + rest > kBlockSize)
            return false;
        previousLength = uint32_t{shared} + rest;
        size += previousLength;
        at += rest;
    }
    return true;
}

// A block whose bytes do not add up unpacks to no names: each name in it reads as empty.
const char* PackedNames::unpack(uint32_t block) const {
    if (!m_Blocks.claim(block))
        return m_Blocks.find(block);
    alignas(8) static const char kNoNames[kUnpackedHeader + 2] = {};
    std::string_view bytes;
    uint32_t count = 0;
    uint32_t size = 0;
    char* room = nullptr;
    if (checkedBlock(block, bytes, count, size))
        room = m_Blocks.room(kUnpackedHeader + 2 * (size_t{count} + 1) + size);
    // A failed block is published too: threads waiting in claim() go on only once the pointer is
    // set.
    if (room == nullptr) {
        m_Blocks.publish(block, kNoNames);
        return kNoNames;
    }
    std::memcpy(room, &size, sizeof size);
    std::memcpy(room + 4, &count, sizeof count);
    auto* starts = reinterpret_cast<uint16_t*>(room + kUnpackedHeader);
    char* unpacked = room + kUnpackedHeader + 2 * (size_t{count} + 1);
    uint32_t filled = 0;
    uint32_t previousStart = 0;
    for (size_t at = 0, place = 0; at < bytes.size(); ++place) {
        const auto shared = static_cast<unsigned char>(bytes[at]);
        const auto rest = static_cast<unsigned char>(bytes[at + 1]);
        // The name before lies whole at previousStart, so its first bytes supply the shared part.
        // "abc" and "abd" unpack to "abcabd" with starts 0, 3 and 6.
        std::memmove(unpacked + filled, unpacked + previousStart, shared);
        std::memcpy(unpacked + filled + shared, bytes.data() + at + 2, rest);
        previousStart = filled;
        starts[place] = static_cast<uint16_t>(filled);
        filled += uint32_t{shared} + rest;
        at += 2 + size_t{rest};
    }
    starts[count] = static_cast<uint16_t>(filled);
    m_Blocks.publish(block, room);
    return room;
}

bool PackedNames::entryName(uint32_t entry, uint32_t& offset, uint32_t& length) const {
    const uint32_t at = entry >> kBlockBits;
    const uint32_t place = entry & (kBlockSize - 1);
    if (at >= m_BlockCount)
        return false;
    const Block unpacked = block(at);
    if (place >= unpacked.count)
        return false;
    offset = (at << kBlockBits) + unpacked.starts[place];
    length = uint32_t{unpacked.starts[place + 1]} - unpacked.starts[place];
    return true;
}

// Skips the count of shared bytes, zero for a first name, and cuts the length to what the block
// holds.
std::string_view PackedNames::firstName(uint32_t block) const {
    const uint32_t begin = block == 0 ? 0 : m_BlockEnds[block - 1];
    const uint32_t end = m_BlockEnds[block];
    if (begin > end || end > m_Packed.size() || end - begin < 2)
        return {};
    const auto rest = static_cast<unsigned char>(m_Packed[begin + 1]);
    return m_Packed.substr(begin + 2, std::min<uint32_t>(rest, end - begin - 2));
}

uint32_t PackedNames::find(std::string_view name) const {
    // The last block whose first name is not after `name`; damaged first names mislead the
    // search at worst, each step stays in the blocks.
    uint32_t low = 0;
    uint32_t high = m_BlockCount;
    // With first names "a", "f" and "m", a search for "h" moves `low` to 1, then `high` to 2, and
    // ends at block 1.
    while (high - low > 1) {
        const uint32_t middle = low + (high - low) / 2;
        if (firstName(middle) <= name)
            low = middle;
        else
            high = middle;
    }
    if (m_BlockCount == 0)
        return kNoName;
    const Block unpacked = block(low);
    for (uint32_t place = 0; place < unpacked.count; ++place) {
        if (unpacked.name(place) == name)
            return (low << kBlockBits) + place;
    }
    // Also the answer for a name above kLongestPacked, which pack() keeps plain and gives no
    // entry.
    return kNoName;
}

} // namespace fsscan
