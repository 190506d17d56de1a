/*
 * Turns an in-memory index into one file and maps such a file back into an index. For writing,
 * layOut packs names and records, and PieceWriter streams the parts behind the space kept for the
 * header, recording their offsets as it goes; the header goes out last, when its offsets and
 * checksum are known. For reading, readHeaderAndKey checks header, bounds and key, and
 * loadIndexFile builds views straight into the mapping. Both sides share FileHeader, the part
 * layout and checksumBytes, so a change to any of them needs a new kIndexFileVersion.
 */
#include "index/IndexFile.h"

#include "index/MappedFile.h"
#include "index/PackedRecords.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fsscan {

namespace {

constexpr char kMagic[8] = {'F', 'S', 'S', 'I', 'N', 'D', 'E', 'X'};
// Stored in the machine's own byte order. On a machine of the opposite order it reads back as
// 0x0807060504030201, so the file is refused before any other number in it is believed.
constexpr uint64_t kByteOrderMark = 0x0102030405060708ULL;

// Written and read as raw memory. The fields add up to 200 bytes with each 8-byte field at a
// multiple of 8, so there is no padding whose stray bytes could enter the checksum or the memcmp
// in loadIndexFile. Keep that when adding a field.
struct FileHeader {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;
    uint64_t byteOrderMark;
    int64_t builtAt;
    // Compared with the size fstat reports, so a file cut short or extended after writing is
    // refused.
    uint64_t fileSize;
    uint64_t checksum; // of the header and the key
    uint32_t directoryCount;
    uint32_t rootCount;
    uint32_t fileCount;
    uint32_t nameBlockCount;
    uint64_t keyOffset;
    uint64_t keySize;
    uint64_t plainNamesOffset;
    uint64_t plainNamesSize;
    uint64_t nameBlocksOffset; // nameBlockCount ends, then as many checksums
    uint64_t packedNamesOffset;
    uint64_t packedNamesSize;
    // Each part of the records: where each of its blocks ends (PackedRecords), then its bytes.
    uint64_t directoryEndsOffset; // blocksOf(directoryCount) of them
    uint64_t directoriesOffset;
    uint64_t directoriesSize;
    uint64_t fileEndsOffset; // blocksOf(fileCount) of them
    uint64_t filesOffset;
    uint64_t filesSize;
    uint64_t postingEndsOffset; // nameBlockCount of them
    uint64_t postingsOffset;
    uint64_t postingsSize;
    uint64_t fileMarksOffset; // fileMarkCount(fileCount) of them
};

// Rounds up to a multiple of 8: 205 becomes 208, and 208 stays 208.
uint64_t align8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

uint64_t rotate(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// Parts are written in pieces of this size; each piece is a step at which writing looks at the
// clock.
constexpr size_t kPieceSize = 1u << 20;

// What a load checks before it uses anything: the header itself and the key it holds. The rest
// of the file is checked where it is used (Index), so a load costs what the query reads.
uint64_t headerChecksum(const FileHeader& header, std::string_view key) {
    // The checksum field is zeroed in a copy, so the result is the same before the field is filled
    // in and after it is read back.
    FileHeader copy = header;
    copy.checksum = 0;
    // Header and key are summed apart and the two sums are summed again, which spares joining them
    // in one buffer.
    const uint64_t both[2] = {checksumBytes(&copy, sizeof copy), checksumBytes(key.data(), key.size())};
    return checksumBytes(both, sizeof both);
}

// Writes the parts after the header piece by piece.
class PieceWriter {
public:
    // putBytes never lets the piece grow past kPieceSize, so this one reservation lasts for the
    // whole file. The deadline is held by reference and must outlive the writer.
    PieceWriter(int fd, const Deadline& deadline) : m_Fd(fd), m_Deadline(deadline) {
        m_Piece.reserve(kPieceSize);
    }

    // Starts a part at the next 8-byte boundary; `offset` becomes its file offset.
    bool begin(uint64_t& offset) {
        if (!pad())
            return false;
        // The offset is taken after padding and counts from the start of the file, header
        // included. An empty part still gets a valid offset, the one where the next part will also
        // begin.
        offset = m_Offset;
        return true;
    }
    bool put(const void* data, uint64_t size) { return putBytes(static_cast<const char*>(data), size); }
    bool append(const void* data, uint64_t size, uint64_t& offset) {
        return begin(offset) && put(data, size);
    }

    // Pads to a boundary and writes what is left; answers the file's size.
    bool finish(uint64_t& size) {
        // Padding comes before the flush so that it is written too; the size reported is therefore
        // a multiple of 8.
        if (!pad() || !flush())
            return false;
        size = m_Offset;
        return true;
    }

    const std::string& problem() const { return m_Problem; }

private:
    bool pad() {
        static const char zeros[8] = {};
        // The gap is 0 to 7 bytes, so the eight zeros are enough. Zeros rather than leftover
        // memory keep equal indexes byte for byte equal between their parts.
        return putBytes(zeros, align8(m_Offset) - m_Offset);
    }

    bool putBytes(const char* bytes, uint64_t size) {
        while (size > 0) {
            // Takes no more than the room left in the piece. With 10 bytes of room and 30 to
            // write, 10 are added, the full piece is flushed, and the next round adds the other
            // 20. A full piece is flushed at once, so there is room at the start of each round.
            const size_t take = static_cast<size_t>(std::min<uint64_t>(size, kPieceSize - m_Piece.size()));
            m_Piece.insert(m_Piece.end(), bytes, bytes + take);
            bytes += take;
            size -= take;
            m_Offset += take;
            if (m_Piece.size() == kPieceSize && !flush())
                return false;
        }
        return true;
    }

    bool flush() {
        if (m_Piece.empty())
            return true;
        // The only look at the clock while writing. A part smaller than a piece may pass without
        // one, but finish flushes what is left and so looks at least once.
        if (m_Deadline.passed()) {
            m_Problem = "time limit reached";
            return false;
        }
        // m_Offset already counts the bytes waiting in the piece, so the piece starts that many
        // bytes earlier. For the first full piece m_Offset is 200 + 1048576, and the write goes to
        // 200, just behind the header.
        const off_t at = static_cast<off_t>(m_Offset - m_Piece.size());
        for (size_t done = 0; done < m_Piece.size();) {
            // pwrite may take only part of the bytes, so the loop goes on from where it stopped; a
            // call interrupted by a signal is simply repeated.
            const ssize_t count =
                ::pwrite(m_Fd, m_Piece.data() + done, m_Piece.size() - done, at + static_cast<off_t>(done));
            if (count < 0 && errno == EINTR)
                continue;
            // A write of zero bytes sets no errno, so it is reported as a full disk instead of
            // looping forever.
            if (count <= 0) {
                m_Problem = std::string("cannot write: ") + std::strerror(count < 0 ? errno : ENOSPC);
                return false;
            }
            done += static_cast<size_t>(count);
        }
        m_Piece.clear();
        return true;
    }

    int m_Fd;
    const Deadline& m_Deadline;
    std::vector<char> m_Piece;
    uint64_t m_Offset = kIndexFileHeaderSize;
    std::string m_Problem;
};

// The distinct names of an index, each numbered once: most names recur (in the directories of
// each package, version and locale).
class DistinctNames {
public:
    explicit DistinctNames(size_t names) {
        // A power of two, so that a mask can replace the modulo, and at least one and a half times
        // the names: 100 names ask for 150 and get 256 slots. The table never grows.
        size_t slots = 16;
        while (slots < names + names / 2)
            slots <<= 1;
        m_Slots.assign(slots, kNoEntry);
    }

    // The number of `name`, which is new when it is the count so far.
    uint32_t numberOf(std::string_view name) {
        const size_t mask = m_Slots.size() - 1;
        // Linear probing that wraps at the end of the table. It stops only at the name or at a
        // free slot, so there must be no more distinct names than the constructor was told; then a
        // free slot always remains.
        for (size_t slot = hashName(name.data(), name.size()) & mask;; slot = (slot + 1) & mask) {
            const uint32_t number = m_Slots[slot];
            if (number == kNoEntry) {
                m_Slots[slot] = static_cast<uint32_t>(m_Names.size());
                m_Names.push_back(name);
                return m_Slots[slot];
            }
            if (m_Names[number] == name)
                return number;
        }
    }
    // By number; they view the index's names.
    const std::vector<std::string_view>& names() const { return m_Names; }

private:
    std::vector<uint32_t> m_Slots;
    // Views, not copies: the index must outlive this object.
    std::vector<std::string_view> m_Names;
};

// The parts of `view` as the file holds them: names packed, records coded in blocks.
struct FileArrays {
    PackedNames::Layout names;
    std::vector<uint32_t> blocks; // each block's end in the packed names, then its checksum
    PackedRecords::Layout records;
    std::vector<uint32_t> fileMarks;
};

// Names are first numbered, then packed, and the numbers are then replaced by what the packed form
// uses: an offset for a directory, an entry for a file. Returns false with `problem` left empty
// when the deadline passed, which writeIndexFile turns into its own message.
bool layOut(const IndexView& view, const Deadline& deadline, FileArrays& out, std::string& problem) {
    ClockCheck clock(deadline);
    // Sized for the case that no name recurs. The sum is made in 64 bits because two 32-bit counts
    // can overflow 32.
    DistinctNames distinct(uint64_t{view.directoryCount} + view.fileCount);
    std::vector<uint32_t> directoryNames(view.directoryCount);
    for (uint32_t d = 0; d < view.directoryCount; ++d) {
        if (clock.passed())
            return false;
        const IndexDirectory& directory = view.directories[d];
        directoryNames[d] = distinct.numberOf(nameIn(view, directory.nameOffset, directory.nameLength));
    }
    std::vector<uint32_t> fileEntries(view.fileCount);
    for (uint32_t f = 0; f < view.fileCount; ++f) {
        if (clock.passed())
            return false;
        const IndexFile& file = view.files[f];
        fileEntries[f] = distinct.numberOf(nameIn(view, file.nameOffset, file.nameLength));
    }
    // PackedNames::pack is not given the deadline, so the clock is asked beforehand, with an
    // amount that grows with the names to pack. The same is done before PackedRecords::pack.
    if (clock.passed(distinct.names().size() * 8))
        return false;
    out.names = PackedNames::pack(distinct.names());
    // Each element holds a name's number and is overwritten in place with that name's offset, so
    // this must run exactly once, after packing.
    for (uint32_t& name : directoryNames)
        name = out.names.offsets[name];
    for (uint32_t& entry : fileEntries) {
        entry = out.names.entries[entry];
        // Only files are tested for this: directories refer to names by offset and need no entry.
        if (entry == PackedNames::kNoName) {
            problem = "a file name longer than a packed name may be";
            return false;
        }
    }
    // Ends first, then checksums, in one array: with 3 blocks, elements 0 to 2 are ends and 3 to 5
    // checksums. loadIndexFile splits it again at nameBlockCount.
    out.blocks = out.names.blockEnds;
    out.blocks.insert(out.blocks.end(), out.names.checksums.begin(), out.names.checksums.end());
    if (clock.passed(uint64_t{view.fileCount} * 4))
        return false;
    PackedRecords::pack(view, directoryNames, fileEntries, out.names.blockCounts, out.records);

    out.fileMarks.reserve(fileMarkCount(view.fileCount));
    for (uint32_t d = 0; d < view.directoryCount; ++d) {
        const IndexDirectory& directory = view.directories[d];
        // Gives each mark the first directory whose files end beyond the marked file. If the step
        // were 4 and the directories ended at files 3, 3 and 10, files 0, 4 and 8 would get
        // directories 0, 2 and 2; the empty directory 1 gets none. This relies on directories
        // being ordered by firstFile.
        while (out.fileMarks.size() < fileMarkCount(view.fileCount) &&
               (uint64_t{out.fileMarks.size()} << kFileMarkBits) <
                   uint64_t{directory.firstFile} + directory.fileCount)
            out.fileMarks.push_back(d);
    }
    // A mark that no directory's files reach becomes 0, so the array has the length that the
    // reader computes from fileCount.
    out.fileMarks.resize(fileMarkCount(view.fileCount), 0);
    return true;
}

bool readHeader(int fd, FileHeader& header, struct stat& status, std::string& problem) {
    // Asks the open descriptor, not a path, so the answer is about the very file that is read. The
    // mask 022 is write permission for group and others: mode 0644 passes, 0664 does not.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() ||
        (status.st_mode & 022) != 0) {
        problem = "not a regular file of this user that only this user may write";
        return false;
    }
    if (static_cast<uint64_t>(status.st_size) < sizeof(FileHeader) ||
        ::pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        problem = "truncated";
        return false;
    }
    // Magic and byte order come before the version, since the version number means something only
    // once both are right.
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.byteOrderMark != kByteOrderMark) {
        problem = "not an index file";
        return false;
    }
    if (header.version != kIndexFileVersion || header.headerSize != sizeof(FileHeader)) {
        problem = "index file of another version";
        return false;
    }
    return true;
}

bool sectionFits(uint64_t offset, uint64_t count, uint64_t elementSize, uint64_t fileSize) {
    // An offset must be a multiple of 8 because loadIndexFile reads arrays of 4- and 8-byte
    // numbers in place. Refusing an offset beyond the end first keeps the subtraction below from
    // wrapping.
    if (offset % 8 != 0 || offset > fileSize)
        return false;
    // Divides instead of multiplying, as count * elementSize could overflow and seem to fit. In a
    // file of 1000 bytes, a part at 904 has 96 left: 12 elements of 8 bytes fit, 13 do not.
    return count <= (fileSize - offset) / elementSize;
}

// PieceWriter puts the first part at kIndexFileHeaderSize; a larger header would overwrite the
// start of the key.
static_assert(sizeof(FileHeader) == kIndexFileHeaderSize, "the header is part of the file format");

} // namespace

uint64_t indexFileHeaderChecksum(const void* header, std::string_view key) {
    static_assert(sizeof(FileHeader) == kIndexFileHeaderSize, "the header is part of the file format");
    FileHeader copy;
    // Copied because the caller's bytes need not be aligned for a FileHeader.
    std::memcpy(&copy, header, sizeof copy);
    return headerChecksum(copy, key);
}

// Mixes 32 bytes a round in four independent lanes, joins the lanes, then takes the remaining
// bytes singly: 70 bytes make two rounds and a tail of 6. With size 0, `data` is not read. Words
// are read in the machine's byte order, so sums match only between machines of the same order.
// Changing any constant or step makes existing files fail their checks.
uint64_t checksumBytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    constexpr uint64_t kPrime = 0x9E3779B185EBCA87ULL;
    uint64_t lanes[4] = {0x243F6A8885A308D3ULL, 0x13198A2E03707344ULL, 0xA4093822299F31D0ULL,
                         0x082EFA98EC4E6C89ULL};
    size_t i = 0;
    for (; i + 32 <= size; i += 32)
        for (int lane = 0; lane < 4; ++lane) {
            uint64_t word = 0;
            std::memcpy(&word, bytes + i + 8 * lane, 8);
            lanes[lane] = rotate(lanes[lane] + word * kPrime, 31) * kPrime;
        }
    // Each lane is rotated differently, so it matters which lane a value ended in, and the size is
    // added in.
    uint64_t hash =
        rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) + rotate(lanes[3], 18) + size;
    for (; i < size; ++i)
        hash = (hash ^ bytes[i]) * kPrime;
    // Folds the high bits into the low ones, which multiplication alone leaves weakly mixed.
    hash ^= hash >> 33;
    hash *= 0xC2B2AE3D27D4EB4FULL;
    return hash ^ (hash >> 29);
}

// Writes the parts first and the header last. Until then the first 200 bytes of the initially
// empty file read as zeros, so a file abandoned halfway fails the magic test in readHeader.
bool writeIndexFile(const Index& index, int fd, const Deadline& deadline, std::string& problem) {
    // A file is written from the arrays of an index in memory; one read from a file is that file.
    if (index.view().packedRecords != nullptr) {
        problem = "an index read from a file is not written again";
        return false;
    }
    FileArrays arrays;
    if (!layOut(index.view(), deadline, arrays, problem)) {
        if (problem.empty())
            problem = "time limit reached";
        return false;
    }
    const IndexView& view = index.view();
    const std::string key = index.key().text();
    const PackedRecords::Layout& records = arrays.records;
    FileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kIndexFileVersion;
    header.headerSize = sizeof(FileHeader);
    header.byteOrderMark = kByteOrderMark;
    header.builtAt = index.builtAt().wallMilliseconds;
    header.directoryCount = view.directoryCount;
    header.rootCount = view.rootCount;
    header.fileCount = view.fileCount;
    header.nameBlockCount = static_cast<uint32_t>(arrays.names.blockEnds.size());
    header.keySize = key.size();
    header.plainNamesSize = arrays.names.plain.size();
    header.packedNamesSize = arrays.names.packed.size();
    header.directoriesSize = records.directories.size();
    header.filesSize = records.files.size();
    header.postingsSize = records.postings.size();

    PieceWriter out(fd, deadline);
    auto ends = [](const std::vector<uint64_t>& part) { return sizeof(uint64_t) * part.size(); };
    // The order of these calls is the order of the parts in the file. Each call stores its part's
    // offset in the header, and the first failure stops the chain, with the reason kept in the
    // writer.
    const bool written =
        out.append(key.data(), key.size(), header.keyOffset) &&
        out.append(arrays.names.plain.data(), arrays.names.plain.size(), header.plainNamesOffset) &&
        out.append(arrays.blocks.data(), sizeof(uint32_t) * arrays.blocks.size(), header.nameBlocksOffset) &&
        out.append(arrays.names.packed.data(), arrays.names.packed.size(), header.packedNamesOffset) &&
        out.append(records.directoryEnds.data(), ends(records.directoryEnds), header.directoryEndsOffset) &&
        out.append(records.directories.data(), records.directories.size(), header.directoriesOffset) &&
        out.append(records.fileEnds.data(), ends(records.fileEnds), header.fileEndsOffset) &&
        out.append(records.files.data(), records.files.size(), header.filesOffset) &&
        out.append(records.postingEnds.data(), ends(records.postingEnds), header.postingEndsOffset) &&
        out.append(records.postings.data(), records.postings.size(), header.postingsOffset) &&
        out.append(arrays.fileMarks.data(), sizeof(uint32_t) * arrays.fileMarks.size(),
                   header.fileMarksOffset) &&
        out.finish(header.fileSize);
    if (!written) {
        problem = out.problem();
        return false;
    }
    // Must come after the chain above, which fills in the offsets and fileSize that the checksum
    // covers.
    header.checksum = headerChecksum(header, key);
    if (::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        problem = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

namespace {

// The header and key of the file open as `fd`, checked against each other and the file's size.
bool readHeaderAndKey(int fd, FileHeader& header, std::optional<IndexKey>& key, std::string& problem) {
    struct stat status {};
    if (!readHeader(fd, header, status, problem))
        return false;
    const auto size = static_cast<uint64_t>(status.st_size);
    const uint64_t directoryBlocks =
        PackedRecords::blocksOf(header.directoryCount, PackedRecords::kDirectoryBlockBits);
    const uint64_t fileBlocks = PackedRecords::blocksOf(header.fileCount, PackedRecords::kFileBlockBits);
    // The sizes of the arrays of ends and marks are computed from the counts, not stored.
    // nameBlockCount is widened before doubling: 2^31 doubled in 32 bits would be 0 and fit
    // anywhere. The key is held to 16 MiB, as memory for it is allocated before its checksum is
    // known.
    if (header.fileSize != size || !sectionFits(header.keyOffset, header.keySize, 1, size) ||
        header.keySize > (1u << 24) ||
        !sectionFits(header.plainNamesOffset, header.plainNamesSize, 1, size) ||
        !sectionFits(header.nameBlocksOffset, uint64_t{header.nameBlockCount} * 2, sizeof(uint32_t), size) ||
        !sectionFits(header.packedNamesOffset, header.packedNamesSize, 1, size) ||
        !sectionFits(header.directoryEndsOffset, directoryBlocks, sizeof(uint64_t), size) ||
        !sectionFits(header.directoriesOffset, header.directoriesSize, 1, size) ||
        !sectionFits(header.fileEndsOffset, fileBlocks, sizeof(uint64_t), size) ||
        !sectionFits(header.filesOffset, header.filesSize, 1, size) ||
        !sectionFits(header.postingEndsOffset, header.nameBlockCount, sizeof(uint64_t), size) ||
        !sectionFits(header.postingsOffset, header.postingsSize, 1, size) ||
        !sectionFits(header.fileMarksOffset, fileMarkCount(header.fileCount), sizeof(uint32_t), size)) {
        problem = "truncated or inconsistent header";
        return false;
    }
    std::string text(static_cast<size_t>(header.keySize), '\0');
    if (::pread(fd, text.data(), text.size(), static_cast<off_t>(header.keyOffset)) !=
        static_cast<ssize_t>(text.size())) {
        problem = "truncated";
        return false;
    }
    if (header.checksum != headerChecksum(header, text)) {
        problem = "checksum mismatch";
        return false;
    }
    key = IndexKey::parse(text);
    if (!key) {
        problem = "unreadable key";
        return false;
    }
    return true;
}

} // namespace

// Maps nothing and does not compare the build time with the clock, so a file with a readable
// summary may still be refused by loadIndexFile.
bool readIndexFileSummary(int fd, IndexFileSummary& summary, std::string& problem) {
    FileHeader header;
    std::optional<IndexKey> key;
    if (!readHeaderAndKey(fd, header, key, problem))
        return false;
    summary.key = std::move(*key);
    summary.builtAt = header.builtAt;
    return true;
}

// Reads header and key through the descriptor, maps the file, and points the index's view into the
// mapping. Blocks of names and records are not verified here, so a file that loads may still hold
// a damaged block.
std::shared_ptr<const Index> loadIndexFile(int fd, std::string& problem) {
    FileHeader header;
    std::optional<IndexKey> key;
    if (!readHeaderAndKey(fd, header, key, problem))
        return nullptr;
    IndexTime builtAt;
    if (!IndexTime::fromWall(header.builtAt, builtAt)) {
        problem = "built after now (the clock was set back)";
        return nullptr;
    }
    const std::shared_ptr<const MappedFile> file = MappedFile::map(fd, header.fileSize, problem);
    if (!file)
        return nullptr;
    // The header again, from the mapping: what is checked is what is used.
    FileHeader mapped;
    // The counts and offsets below were checked in `header`; equal bytes in the mapping show that
    // it starts with that same header.
    std::memcpy(&mapped, file->data(), sizeof mapped);
    if (std::memcmp(&mapped, &header, sizeof header) != 0) {
        problem = "changed while it was read";
        return nullptr;
    }
    const char* base = file->data();
    IndexView view;
    view.directoryCount = header.directoryCount;
    view.rootCount = header.rootCount;
    view.fileCount = header.fileCount;
    // Reading in place works because sectionFits demanded offsets that are multiples of 8.
    const auto* blocks = reinterpret_cast<const uint32_t*>(base + header.nameBlocksOffset);
    auto names = std::make_shared<PackedNames>(
        std::string_view(base + header.plainNamesOffset, header.plainNamesSize), blocks,
        blocks + header.nameBlockCount, header.nameBlockCount,
        std::string_view(base + header.packedNamesOffset, header.packedNamesSize));
    view.packedNames = names.get();
    auto part = [base](uint64_t offset, uint64_t size) { return std::string_view(base + offset, size); };
    auto ends = [base](uint64_t offset) { return reinterpret_cast<const uint64_t*>(base + offset); };
    const PackedRecords::Parts parts{
        ends(header.directoryEndsOffset), part(header.directoriesOffset, header.directoriesSize),
        ends(header.fileEndsOffset),      part(header.filesOffset, header.filesSize),
        ends(header.postingEndsOffset),   part(header.postingsOffset, header.postingsSize)};
    // Built on *names, so the names must live as long as the records.
    auto records = std::make_shared<PackedRecords>(*names, header.directoryCount, header.fileCount, parts);
    view.packedRecords = records.get();
    view.fileMarks = reinterpret_cast<const uint32_t*>(base + header.fileMarksOffset);
    // What every search takes for granted; the rest is checked where it is used.
    if (view.rootCount != key->roots.size() || view.rootCount > view.directoryCount) {
        problem = "malformed arrays";
        return nullptr;
    }
    // The view holds bare pointers into all three, so they are handed to the index under one
    // owner. Members are destroyed in reverse order: the records go before the names they refer
    // to, and the mapping goes last if nothing else holds it.
    struct Storage {
        std::shared_ptr<const MappedFile> file;
        std::shared_ptr<PackedNames> names;
        std::shared_ptr<PackedRecords> records;
    };
    return std::make_shared<const Index>(
        view, std::move(*key), builtAt,
        std::make_shared<const Storage>(Storage{file, std::move(names), std::move(records)}));
}

} // namespace fsscan
