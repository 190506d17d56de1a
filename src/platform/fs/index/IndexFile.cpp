#include "index/IndexFile.h"

#include "base/UniqueFd.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace fsscan {

namespace {

constexpr char kMagic[8] = {'F', 'S', 'S', 'I', 'N', 'D', 'E', 'X'};
constexpr uint64_t kByteOrderMark = 0x0102030405060708ULL;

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

uint64_t align8(uint64_t value) { return (value + 7) & ~uint64_t{7}; }

uint64_t rotate(uint64_t value, int bits) { return (value << bits) | (value >> (64 - bits)); }

void append(std::vector<char>& out, const void* data, size_t size, uint64_t& offset) {
    out.resize(align8(out.size()), '\0');
    offset = out.size();
    const auto* bytes = static_cast<const char*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Owns a read-only mapping.
struct Mapping {
    Mapping(void* address, size_t size) : m_Address(address), m_Size(size) {}
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;
    ~Mapping() { ::munmap(m_Address, m_Size); }
    void* m_Address;
    size_t m_Size;
};

bool sectionFits(uint64_t offset, uint64_t count, uint64_t elementSize, uint64_t fileSize) {
    if (offset % 8 != 0 || offset > fileSize)
        return false;
    return count <= (fileSize - offset) / elementSize;
}

static_assert(sizeof(FileHeader) == kIndexFileHeaderSize, "the header is part of the file format");

} // namespace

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

uint64_t indexFileChecksum(const void* file, size_t size) {
    FileHeader header;
    std::memcpy(&header, file, sizeof header);
    header.checksum = 0;
    const uint64_t parts[2] = {
        checksumBytes(&header, sizeof header),
        checksumBytes(static_cast<const char*>(file) + sizeof header, size - sizeof header)};
    return checksumBytes(parts, sizeof parts);
}

bool saveIndexFile(const Index& index, const std::string& path, std::string& problem) {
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

    std::vector<char> out(sizeof(FileHeader));
    append(out, key.data(), key.size(), header.keyOffset);
    append(out, view.directories, sizeof(IndexDirectory) * view.directoryCount, header.directoriesOffset);
    append(out, view.files, sizeof(IndexFile) * view.fileCount, header.filesOffset);
    append(out, view.names, view.namesSize, header.namesOffset);
    append(out, view.buckets, sizeof(uint32_t) * view.bucketCount, header.bucketsOffset);
    append(out, view.chain, sizeof(uint32_t) * view.fileCount, header.chainOffset);
    out.resize(align8(out.size()), '\0');
    header.fileSize = out.size();
    std::memcpy(out.data(), &header, sizeof header);
    header.checksum = indexFileChecksum(out.data(), out.size());
    std::memcpy(out.data(), &header, sizeof header);

    std::string temporary = path + ".XXXXXX";
    base::UniqueFd fd(::mkstemp(temporary.data()));
    if (!fd) {
        problem = "cannot create " + temporary + ": " + std::strerror(errno);
        return false;
    }
    bool written = ::fchmod(fd.get(), 0600) == 0;
    for (size_t done = 0; written && done < out.size();) {
        const ssize_t count = ::write(fd.get(), out.data() + done, out.size() - done);
        if (count < 0 && errno == EINTR)
            continue;
        written = count > 0;
        if (written)
            done += static_cast<size_t>(count);
    }
    const int error = errno;
    if (::close(fd.release()) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
        problem = "cannot write " + path + ": " + std::strerror(written ? errno : error);
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

std::shared_ptr<const Index> loadIndexFile(const std::string& path, const IndexKey& key,
                                           std::string& problem) {
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        problem = errno == ENOENT ? "no index file yet" : std::string("cannot open: ") + std::strerror(errno);
        return nullptr;
    }
    struct stat status {};
    const bool statted = ::fstat(fd.get(), &status) == 0;
    if (!statted || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 022) != 0) {
        problem = "not a regular file of this user that only this user may write";
        return nullptr;
    }
    const auto size = static_cast<uint64_t>(status.st_size);
    if (size < sizeof(FileHeader)) {
        problem = "truncated";
        return nullptr;
    }
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) {
        problem = std::string("cannot map: ") + std::strerror(errno);
        return nullptr;
    }
    auto mapping = std::make_shared<Mapping>(address, size);
    const auto* base = static_cast<const char*>(address);
    FileHeader header;
    std::memcpy(&header, base, sizeof header);

    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.byteOrderMark != kByteOrderMark) {
        problem = "not an index file";
        return nullptr;
    }
    if (header.version != kIndexFileVersion || header.headerSize != sizeof(FileHeader)) {
        problem = "index file of another version";
        return nullptr;
    }
    if (header.fileSize != size || !sectionFits(header.keyOffset, header.keySize, 1, size) ||
        !sectionFits(header.directoriesOffset, header.directoryCount, sizeof(IndexDirectory), size) ||
        !sectionFits(header.filesOffset, header.fileCount, sizeof(IndexFile), size) ||
        !sectionFits(header.namesOffset, header.namesSize, 1, size) ||
        !sectionFits(header.bucketsOffset, header.bucketCount, sizeof(uint32_t), size) ||
        !sectionFits(header.chainOffset, header.fileCount, sizeof(uint32_t), size)) {
        problem = "truncated or inconsistent header";
        return nullptr;
    }
    if (indexFileChecksum(base, size) != header.checksum) {
        problem = "checksum mismatch";
        return nullptr;
    }
    IndexTime builtAt;
    if (!IndexTime::fromWall(header.builtAt, builtAt)) {
        problem = "built after now (the clock was set back)";
        return nullptr;
    }
    if (std::string_view(base + header.keyOffset, header.keySize) != key.text()) {
        problem = "built for another scope";
        return nullptr;
    }
    IndexView view;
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
    if (view.rootCount != key.roots.size() || !Index::wellFormed(view)) {
        problem = "malformed arrays";
        return nullptr;
    }
    return std::make_shared<const Index>(view, key, builtAt, std::move(mapping));
}

} // namespace fsscan
