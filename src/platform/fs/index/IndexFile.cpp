/*
 * Writes an index to a file and maps such a file back as an index without copying its arrays. The
 * file is a fixed header followed by key, directories, files, names, buckets and chain, each on an
 * 8-byte boundary. Writing sends the body out in pieces, collects their checksums and puts the
 * header in last, when sizes, offsets and checksum are known. Loading goes through header, sizes,
 * checksum, build time, key and arrays, in that order, before it hands the mapping to an Index.
 * Both give up at the deadline and leave a text in problem.
 */
#include "index/IndexFile.h"

#include "ParallelSlices.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fsscan {

namespace {

constexpr char kMagic[8] = {'F', 'S', 'S', 'I', 'N', 'D', 'E', 'X'};
// Stored in the machine's own byte order, like the other numbers in the file: a machine of the
// opposite order reads 0x0807060504030201 and refuses the file, so nothing is ever swapped.
constexpr uint64_t kByteOrderMark = 0x0102030405060708ULL;

// Written and checksummed as raw bytes, so it must have no padding: the 4-byte fields come in
// pairs, and the whole is 128 bytes. A changed layout needs a new kIndexFileVersion, so that files
// of the old one are refused.
struct FileHeader {
    char magic[8];
    uint32_t version;
    uint32_t headerSize;
    uint64_t byteOrderMark;
    int64_t builtAt;
    uint64_t fileSize;
    uint64_t checksum;
    uint32_t directoryCount;
    uint32_t rootCount;
    uint32_t fileCount;
    uint32_t bucketCount;
    uint64_t keyOffset;
    uint64_t keySize;
    uint64_t directoriesOffset;
    uint64_t filesOffset;
    uint64_t namesOffset;
    uint64_t namesSize;
    uint64_t bucketsOffset;
    uint64_t chainOffset;
};

// 13 gives 16, and 16 stays 16.
uint64_t align8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

// bits must lie between 1 and 63, as a shift by 64 is undefined.
uint64_t rotate(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

// The file's bytes after the header are checksummed in pieces of this size; the checksum of
// the file is the checksum of the pieces' checksums behind the header's. Each piece is a step
// at which reading or writing looks at the clock.
constexpr size_t kPieceSize = 1u << 20;

// Owns a read-only mapping.
struct Mapping {
    Mapping(void* address, size_t size) : m_Address(address), m_Size(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(m_Address, m_Size); }
    void* m_Address;
    size_t m_Size;
};

// A checksum cannot cover itself, so its field counts as zero, which is also what it holds while
// the writer computes it.
uint64_t headerChecksum(const FileHeader& header) {
    FileHeader copy = header;
    copy.checksum = 0;
    return checksumBytes(&copy, sizeof copy);
}

// Writes the parts after the header piece by piece, checksumming each piece as it goes.
class PieceWriter {
public:
    PieceWriter(int fd, const Deadline& deadline) : m_Fd(fd), m_Deadline(deadline) {
        m_Piece.reserve(kPieceSize);
    }

    // Appends `size` bytes at the next 8-byte boundary; `offset` becomes their file offset.
    bool append(const void* data, uint64_t size, uint64_t& offset) {
        if (!pad())
            return false;
        offset = m_Offset;
        return put(static_cast<const char*>(data), size);
    }

    // Pads to a boundary and writes what is left; answers the file's size.
    bool finish(uint64_t& size) {
        if (!pad() || !flush())
            return false;
        size = m_Offset;
        return true;
    }

    // Complete only after finish, which flushes the last, usually short, piece.
    const std::vector<uint64_t>& checksums() const { return m_Checksums; }
    const std::string& problem() const { return m_Problem; }

private:
    bool pad() {
        static const char zeros[8] = {};
        return put(zeros, align8(m_Offset) - m_Offset);
    }

    bool put(const char* bytes, uint64_t size) {
        while (size > 0) {
            // Never zero: a piece is flushed as soon as it is full, so there is room here. All
            // pieces but the last thus have exactly kPieceSize bytes, the same cuts that
            // indexFileChecksum makes.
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
        if (m_Deadline.passed()) {
            m_Problem = "time limit reached";
            return false;
        }
        m_Checksums.push_back(checksumBytes(m_Piece.data(), m_Piece.size()));
        // m_Offset counts the buffered bytes too, so the piece starts its own length earlier:
        // after the first full piece it is 128 + 1048576, and the write goes to 128.
        const off_t at = static_cast<off_t>(m_Offset - m_Piece.size());
        for (size_t done = 0; done < m_Piece.size();) {
            const ssize_t count =
                ::pwrite(m_Fd, m_Piece.data() + done, m_Piece.size() - done, at + static_cast<off_t>(done));
            if (count < 0 && errno == EINTR)
                continue;
            // A write of zero bytes sets no errno, so it is reported as a full disk.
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
    // Starts behind the header's place, which writeIndexFile fills at the end.
    uint64_t m_Offset = kIndexFileHeaderSize;
    std::vector<uint64_t> m_Checksums;
    std::string m_Problem;
};

uint64_t combinedChecksum(uint64_t header, const std::vector<uint64_t>& pieces) {
    std::vector<uint64_t> all;
    all.reserve(pieces.size() + 1);
    all.push_back(header);
    all.insert(all.end(), pieces.begin(), pieces.end());
    return checksumBytes(all.data(), all.size() * sizeof(uint64_t));
}

bool readHeader(int fd, FileHeader& header, struct stat& status, std::string& problem) {
    // Masking with 022 finds write permission for group or others: mode 0644 passes, 0664 does
    // not. The checks go through the open descriptor, so they apply to the very file that is read.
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
    if (offset % 8 != 0 || offset > fileSize)
        return false;
    // Divides the space left instead of multiplying the count, which could overflow with a damaged
    // header: with 96 bytes left and 4-byte elements, 24 fit. The test above keeps the subtraction
    // from wrapping.
    return count <= (fileSize - offset) / elementSize;
}

static_assert(sizeof(FileHeader) == kIndexFileHeaderSize, "the header is part of the file format");

} // namespace

// Mixes 32 bytes a round in four lanes of 8, then takes the rest byte by byte: 40 bytes make one
// round and 8 single steps. The results are stored in files, so a change to any constant or step
// makes existing files fail their checksum.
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
    uint64_t hash =
        rotate(lanes[0], 1) + rotate(lanes[1], 7) + rotate(lanes[2], 12) + rotate(lanes[3], 18) + size;
    for (; i < size; ++i)
        hash = (hash ^ bytes[i]) * kPrime;
    hash ^= hash >> 33;
    hash *= 0xC2B2AE3D27D4EB4FULL;
    return hash ^ (hash >> 29);
}

// Needs at least a header's worth of bytes, which readHeader has required for loadIndexFile. On a
// timeout checksum is left as it was.
bool indexFileChecksum(const void* file, size_t size, unsigned threads, const Deadline& deadline,
                       uint64_t& checksum) {
    FileHeader header;
    std::memcpy(&header, file, sizeof header);
    const char* bytes = static_cast<const char*>(file) + sizeof header;
    const size_t body = size - sizeof header;
    // Rounds up: a body of 2.5 MiB makes three pieces, the last of 512 KiB.
    std::vector<uint64_t> pieces((body + kPieceSize - 1) / kPieceSize);
    std::atomic<bool> timedOut{false};
    // Each slice writes only its own element of pieces, so no lock is needed. The flag lets the
    // remaining slices end at once after the deadline.
    shareSlices(pieces.size(), threads, [&](size_t piece) {
        if (timedOut.load(std::memory_order_relaxed) || deadline.passed()) {
            timedOut.store(true, std::memory_order_relaxed);
            return;
        }
        const size_t at = piece * kPieceSize;
        pieces[piece] = checksumBytes(bytes + at, std::min(kPieceSize, body - at));
    });
    if (timedOut.load())
        return false;
    checksum = combinedChecksum(headerChecksum(header), pieces);
    return true;
}

bool writeIndexFile(const Index& index, int fd, const Deadline& deadline, std::string& problem) {
    const IndexView& view = index.view();
    const std::string key = index.key().text();
    FileHeader header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kIndexFileVersion;
    header.headerSize = sizeof(FileHeader);
    header.byteOrderMark = kByteOrderMark;
    header.builtAt = index.builtAt().wallMilliseconds;
    header.directoryCount = view.directoryCount;
    header.rootCount = view.rootCount;
    header.fileCount = view.fileCount;
    header.bucketCount = view.bucketCount;
    header.keySize = key.size();
    header.namesSize = view.namesSize;

    PieceWriter out(fd, deadline);
    // Stops at the first failure. The order of the calls is the file's layout, and each one fills
    // in an offset that the header needs.
    const bool written =
        out.append(key.data(), key.size(), header.keyOffset) &&
        out.append(view.directories, sizeof(IndexDirectory) * uint64_t{view.directoryCount},
                   header.directoriesOffset) &&
        out.append(view.files, sizeof(IndexFile) * uint64_t{view.fileCount}, header.filesOffset) &&
        out.append(view.names, view.namesSize, header.namesOffset) &&
        out.append(view.buckets, sizeof(uint32_t) * uint64_t{view.bucketCount}, header.bucketsOffset) &&
        out.append(view.chain, sizeof(uint32_t) * uint64_t{view.fileCount}, header.chainOffset) &&
        out.finish(header.fileSize);
    if (!written) {
        problem = out.problem();
        return false;
    }
    // The other fields must all be set by now, fileSize and the offsets included, because the
    // checksum covers them.
    header.checksum = combinedChecksum(headerChecksum(header), out.checksums());
    // In a file that began empty, a write cut short before this point leaves no magic at the
    // start, and readHeader turns the file down.
    if (::pwrite(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) {
        problem = std::string("cannot write: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// Reads just the key and the build time, without mapping the file or comparing its checksum;
// loadIndexFile does both.
bool readIndexFileSummary(int fd, IndexFileSummary& summary, std::string& problem) {
    FileHeader header;
    struct stat status {};
    if (!readHeader(fd, header, status, problem))
        return false;
    const auto size = static_cast<uint64_t>(status.st_size);
    // The limit of 16 MiB on the key comes before the string is allocated, so a damaged size
    // cannot ask for a huge one.
    if (header.fileSize != size || !sectionFits(header.keyOffset, header.keySize, 1, size) ||
        header.keySize > (1u << 24)) {
        problem = "truncated or inconsistent header";
        return false;
    }
    std::string text(static_cast<size_t>(header.keySize), '\0');
    std::optional<IndexKey> key;
    if (::pread(fd, text.data(), text.size(), static_cast<off_t>(header.keyOffset)) ==
        static_cast<ssize_t>(text.size()))
        key = IndexKey::parse(text);
    if (!key) {
        problem = "unreadable key";
        return false;
    }
    summary.key = std::move(*key);
    summary.builtAt = header.builtAt;
    return true;
}

std::shared_ptr<const Index> loadIndexFile(int fd, unsigned threads, const Deadline& deadline,
                                           std::string& problem) {
    FileHeader header;
    struct stat status {};
    if (!readHeader(fd, header, status, problem))
        return nullptr;
    const auto size = static_cast<uint64_t>(status.st_size);
    if (header.fileSize != size || !sectionFits(header.keyOffset, header.keySize, 1, size) ||
        !sectionFits(header.directoriesOffset, header.directoryCount, sizeof(IndexDirectory), size) ||
        !sectionFits(header.filesOffset, header.fileCount, sizeof(IndexFile), size) ||
        !sectionFits(header.namesOffset, header.namesSize, 1, size) ||
        !sectionFits(header.bucketsOffset, header.bucketCount, sizeof(uint32_t), size) ||
        !sectionFits(header.chainOffset, header.fileCount, sizeof(uint32_t), size)) {
        problem = "truncated or inconsistent header";
        return nullptr;
    }
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        problem = std::string("cannot map: ") + std::strerror(errno);
        return nullptr;
    }
    // Owned from here on, so each return below unmaps it.
    auto mapping = std::make_shared<Mapping>(address, size);
    const auto* base = static_cast<const char*>(address);
    // The header again, from the mapping: what is checked is what is used.
    std::memcpy(&header, base, sizeof header);
    uint64_t checksum = 0;
    if (!indexFileChecksum(base, size, threads, deadline, checksum)) {
        problem = "time limit reached";
        return nullptr;
    }
    if (checksum != header.checksum) {
        problem = "checksum mismatch";
        return nullptr;
    }
    IndexTime builtAt;
    if (!IndexTime::fromWall(header.builtAt, builtAt)) {
        problem = "built after now (the clock was set back)";
        return nullptr;
    }
    std::optional<IndexKey> key = IndexKey::parse(std::string_view(base + header.keyOffset, header.keySize));
    if (!key) {
        problem = "unreadable key";
        return nullptr;
    }
    IndexView view;
    // The casts rely on alignment: the mapping starts on a page boundary, and the writer puts each
    // section at a multiple of 8.
    view.directories = reinterpret_cast<const IndexDirectory*>(base + header.directoriesOffset);
    view.directoryCount = header.directoryCount;
    view.rootCount = header.rootCount;
    view.files = reinterpret_cast<const IndexFile*>(base + header.filesOffset);
    view.fileCount = header.fileCount;
    view.names = base + header.namesOffset;
    view.namesSize = header.namesSize;
    view.buckets = reinterpret_cast<const uint32_t*>(base + header.bucketsOffset);
    view.bucketCount = header.bucketCount;
    view.chain = reinterpret_cast<const uint32_t*>(base + header.chainOffset);
    // A matching checksum shows that the bytes are as written, not that the numbers in them stay
    // in range, so the arrays are checked as well. wellFormed works under the deadline too, hence
    // the second look at the clock to choose the message.
    if (view.rootCount != key->roots.size() || !Index::wellFormed(view, deadline)) {
        problem = deadline.passed() ? "time limit reached" : "malformed arrays";
        return nullptr;
    }
    return std::make_shared<const Index>(view, std::move(*key), builtAt, std::move(mapping));
}

} // namespace fsscan
