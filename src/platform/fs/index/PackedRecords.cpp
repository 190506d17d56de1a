/*
 * Codes the directories and files of an index into blocks of short numbers, and decodes a block
 * when it is first needed. pack() writes three parts: directory blocks, file blocks, and for each
 * packed name the list of its files. decodeDirectories() and decodeFiles() read the fields in
 * exactly the order pack() wrote them, so the two sides must change together; their results are
 * kept and shared through LazyBlocks. filesNamed() reads its list afresh on each call. Input that
 * does not add up gives empty records or a shorter list.
 */
#include "index/PackedRecords.h"

#include "walk/DirectoryStream.h"

#include <algorithm>

namespace fsscan {

namespace {

// Seven bits to a byte, lowest first, with the top bit set while more follow: 300 becomes 0xAC
// 0x02.
void putNumber(std::string& out, uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// Differences may be negative: the sign in the lowest bit keeps small ones short.
void putDifference(std::string& out, int64_t value) {
    // Maps 0, -1, 1, -2 to 0, 1, 2, 3, so differences from -64 to 63 take one byte.
    putNumber(out, (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63));
}

// Reads numbers from a block; once one runs past the block's end or past 64 bits, every read
// answers zero and ok() stays false.
class NumberReader {
public:
    explicit NumberReader(std::string_view bytes) : m_At(bytes.data()), m_End(bytes.data() + bytes.size()) {}

    uint64_t number() {
        uint64_t value = 0;
        for (int shift = 0; m_Ok; shift += 7) {
            // A 64-bit number takes at most ten bytes, the last at shift 63; the limit also keeps
            // the shift below the width of the type.
            if (m_At == m_End || shift > 63) {
                m_Ok = false;
                break;
            }
            const auto byte = static_cast<unsigned char>(*m_At++);
            value |= uint64_t{byte & 0x7Fu} << shift;
            if ((byte & 0x80) == 0)
                return value;
        }
        return 0;
    }
    int64_t difference() {
        const uint64_t value = number();
        // Undoes putDifference(): 5 gives 2 ^ -1, which is -3.
        return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
    }
    uint8_t byte() {
        if (!m_Ok || m_At == m_End) {
            m_Ok = false;
            return 0;
        }
        return static_cast<uint8_t>(*m_At++);
    }
    // The next `count` bytes, or none.
    std::string_view bytes(uint64_t count) {
        // Compared with the bytes left rather than added to the pointer, since a damaged count can
        // be of any size.
        if (!m_Ok || count > static_cast<uint64_t>(m_End - m_At)) {
            m_Ok = false;
            return {};
        }
        const std::string_view taken(m_At, static_cast<size_t>(count));
        m_At += count;
        return taken;
    }
    bool ok() const { return m_Ok; }

private:
    const char* m_At;
    const char* m_End;
    bool m_Ok = true;
};

// Block `block` of a part whose blocks end at `ends`, or the empty text where they do not fit.
std::string_view blockOf(std::string_view part, const uint64_t* ends, uint32_t block) {
    // Each block starts where the one before ends. The empty text makes a reader fail at its first
    // number, which the decoders already handle.
    const uint64_t begin = block == 0 ? 0 : ends[block - 1];
    const uint64_t end = ends[block];
    return begin <= end && end <= part.size() ? part.substr(begin, end - begin) : std::string_view();
}

// A type as a file record keeps it: a directory is never a file.
uint8_t fileType(uint8_t type) {
    return type <= static_cast<uint8_t>(EntryType::Other) &&
                   type != static_cast<uint8_t>(EntryType::Directory)
               ? type
               : static_cast<uint8_t>(EntryType::Other);
}

constexpr auto kRegular = static_cast<uint8_t>(EntryType::Regular);

} // namespace

const IndexDirectory PackedRecords::kEmptyDirectory{kNoEntry, 0, 0, 0, 0, 0, 0, kDirectoryNotRead, {}};
const IndexFile PackedRecords::kEmptyFile{0, 0, static_cast<uint8_t>(EntryType::Other), 0, 0};
// Stands in for a whole block when there is no room to decode one. It must stay below
// kEmptyDirectory, which it copies: objects of one source file are set up in the order of their
// definitions.
const std::array<IndexDirectory, PackedRecords::kDirectoryBlock> PackedRecords::kEmptyDirectories = [] {
    std::array<IndexDirectory, kDirectoryBlock> empty;
    empty.fill(kEmptyDirectory);
    return empty;
}();
const std::array<IndexFile, PackedRecords::kFileBlock> PackedRecords::kEmptyFiles = [] {
    std::array<IndexFile, kFileBlock> empty;
    empty.fill(kEmptyFile);
    return empty;
}();

// `directoryNames` holds one number per directory, which decoding gives back as its nameOffset.
// `fileEntries` holds one packed name entry per file; each must lie within `nameCounts`, because
// the counting below uses it as an index.
void PackedRecords::pack(const IndexView& view, const std::vector<uint32_t>& directoryNames,
                         const std::vector<uint32_t>& fileEntries, const std::vector<uint32_t>& nameCounts,
                         Layout& layout) {
    for (uint32_t begin = 0; begin < view.directoryCount; begin += kDirectoryBlock) {
        const uint32_t end = std::min(view.directoryCount, begin + kDirectoryBlock);
        std::string& out = layout.directories;
        // Written once per block: the decoder adds up the file counts from here, so the files of
        // successive directories must follow each other without gaps.
        putNumber(out, view.directories[begin].firstFile);
        // The values that differences are taken from start at zero in each block, so that a block
        // decodes without the ones before it.
        int64_t parent = 0;
        int64_t name = 0;
        int64_t child = 0;
        DirectoryStamp stamp;
        for (uint32_t d = begin; d < end; ++d) {
            const IndexDirectory& directory = view.directories[d];
            // Shifted by one so that zero can stand for a root; parent 0 is coded as 1.
            const int64_t parentCode = directory.parent == kNoEntry ? 0 : int64_t{directory.parent} + 1;
            putDifference(out, parentCode - parent);
            parent = parentCode;
            putDifference(out, int64_t{directoryNames[d]} - name);
            name = directoryNames[d];
            putNumber(out, directory.nameLength);
            // The flag shares the number with the count: 3 children in a directory not read give
            // 7.
            putNumber(out, (uint64_t{directory.childCount} << 1) | (directory.flags & kDirectoryNotRead));
            // Measured from the end of the last range of children. After children 10 to 12, a
            // directory whose children start at 13 writes 0; one without children writes nothing
            // here.
            if (directory.childCount != 0) {
                putDifference(out, int64_t{directory.firstChild} - child);
                child = int64_t{directory.firstChild} + directory.childCount;
            }
            putNumber(out, directory.fileCount);
            putDifference(out, static_cast<int64_t>(directory.stamp.device - stamp.device));
            putDifference(out, static_cast<int64_t>(directory.stamp.inode - stamp.inode));
            // Subtracted as unsigned numbers, which wrap where signed ones would overflow; the
            // wrapping sums of the decoder give the exact value back.
            putDifference(out, static_cast<int64_t>(static_cast<uint64_t>(directory.stamp.changeSeconds) -
                                                    static_cast<uint64_t>(stamp.changeSeconds)));
            putDifference(out, int64_t{directory.stamp.changeNanos} - stamp.changeNanos);
            stamp = directory.stamp;
        }
        layout.directoryEnds.push_back(out.size());
    }

    std::vector<uint32_t> used;
    for (uint32_t begin = 0; begin < view.fileCount; begin += kFileBlock) {
        const uint32_t end = std::min(view.fileCount, begin + kFileBlock);
        std::string& out = layout.files;
        // The distinct names of the block, sorted, so that each file needs only a one-byte index
        // into them; kFileBlock can therefore not go above 256. Entries 5, 9, 5 store the count 2,
        // the steps 5 and 4, and at the end the indices 0, 1, 0.
        used.assign(fileEntries.begin() + begin, fileEntries.begin() + end);
        std::sort(used.begin(), used.end());
        used.erase(std::unique(used.begin(), used.end()), used.end());
        putNumber(out, used.size());
        uint32_t previous = 0;
        for (const uint32_t entry : used) {
            putNumber(out, entry - previous);
            previous = entry;
        }
        uint32_t others = 0;
        for (uint32_t f = begin; f < end; ++f)
            others += view.files[f].type != kRegular;
        // Only files that are not regular are listed, each by its distance from the last one
        // listed: places 2 and 5 are written as 2 and 3, each followed by its type.
        putNumber(out, others);
        uint32_t place = 0;
        for (uint32_t f = begin; f < end; ++f)
            if (view.files[f].type != kRegular) {
                putNumber(out, f - begin - place);
                out.push_back(static_cast<char>(view.files[f].type));
                place = f - begin;
            }
        for (uint32_t f = begin; f < end; ++f)
            out.push_back(
                static_cast<char>(std::lower_bound(used.begin(), used.end(), fileEntries[f]) - used.begin()));
        layout.fileEnds.push_back(out.size());
    }

    // The files of each name, sorted by name then file: a count of each name's files, then their
    // places.
    std::vector<uint64_t> firstName(nameCounts.size() + 1, 0);
    // Running totals turn an entry into a number without gaps. With 3 names in block 0, entry 1025
    // (block 1, place 1) is name 3 + 1 = 4.
    for (size_t b = 0; b < nameCounts.size(); ++b)
        firstName[b + 1] = firstName[b] + nameCounts[b];
    auto nameNumber = [&](uint32_t entry) {
        return firstName[entry >> PackedNames::kBlockBits] + (entry & (PackedNames::kBlockSize - 1));
    };
    // A counting sort: each count goes one place up, so that after the summing the files of name n
    // lie from listStart[n] to listStart[n + 1].
    std::vector<uint32_t> listStart(firstName.back() + 1, 0);
    for (uint32_t f = 0; f < view.fileCount; ++f)
        ++listStart[nameNumber(fileEntries[f]) + 1];
    for (size_t n = 1; n < listStart.size(); ++n)
        listStart[n] += listStart[n - 1];
    std::vector<uint32_t> byName(view.fileCount);
    std::vector<uint32_t> filled(listStart.begin(), listStart.end() - 1);
    // Going through the files in order leaves each name's list ascending, which the unsigned steps
    // written below depend on.
    for (uint32_t f = 0; f < view.fileCount; ++f)
        byName[filled[nameNumber(fileEntries[f])]++] = f;
    std::string list;
    for (size_t b = 0; b < nameCounts.size(); ++b) {
        for (uint64_t n = firstName[b]; n < firstName[b + 1]; ++n) {
            list.clear();
            uint32_t previous = 0;
            for (uint32_t i = listStart[n]; i < listStart[n + 1]; ++i) {
                const uint32_t f = byName[i];
                const uint8_t type = view.files[f].type;
                // The lowest bit tells whether a type byte follows. Regular files 4 and 9 are
                // written as 8 and 10.
                putNumber(list, (uint64_t{f - previous} << 1) | (type != kRegular));
                if (type != kRegular)
                    list.push_back(static_cast<char>(type));
                previous = f;
            }
            // The length lets filesNamed() pass over a list unread. A name with no files still
            // writes a zero, or the places after it would shift.
            putNumber(layout.postings, list.size());
            layout.postings.append(list);
        }
        layout.postingEnds.push_back(layout.postings.size());
    }
}

// PackedNames cannot be copied, so `names` is held by reference and must outlive this object. Room
// is reserved in whole blocks, which covers a shorter last one.
PackedRecords::PackedRecords(const PackedNames& names, uint32_t directoryCount, uint32_t fileCount,
                             const Parts& parts)
    : m_Names(names), m_DirectoryCount(directoryCount), m_FileCount(fileCount), m_Parts(parts),
      m_Directories(uint64_t{blocksOf(directoryCount, kDirectoryBlockBits)} * sizeof kEmptyDirectories,
                    blocksOf(directoryCount, kDirectoryBlockBits)),
      m_Files(uint64_t{blocksOf(fileCount, kFileBlockBits)} * sizeof kEmptyFiles,
              blocksOf(fileCount, kFileBlockBits)) {}

// Decodes one block of directories, or waits for the thread that is doing so. Each path after a
// successful claim has to publish something, because the waiting threads go on only then.
const char* PackedRecords::decodeDirectories(uint32_t block) const {
    if (!m_Directories.claim(block))
        return m_Directories.find(block);
    const uint32_t count = std::min(kDirectoryBlock, m_DirectoryCount - (block << kDirectoryBlockBits));
    char* room = m_Directories.room(sizeof(IndexDirectory) * count);
    if (room == nullptr) {
        m_Directories.publish(block, reinterpret_cast<const char*>(kEmptyDirectories.data()));
        return reinterpret_cast<const char*>(kEmptyDirectories.data());
    }
    auto* decoded = reinterpret_cast<IndexDirectory*>(room);
    NumberReader in(blockOf(m_Parts.directories, m_Parts.directoryEnds, block));
    uint64_t firstFile = in.number();
    // Wrapping sums: damaged differences give numbers out of range, which the checks below
    // turn away.
    uint64_t parent = 0;
    uint64_t name = 0;
    uint64_t child = 0;
    DirectoryStamp stamp;
    for (uint32_t i = 0; i < count; ++i) {
        IndexDirectory& directory = decoded[i];
        // Set first, so that a record turned away below stays an empty directory while the sums
        // carry on to the next.
        directory = kEmptyDirectory;
        parent += static_cast<uint64_t>(in.difference());
        name += static_cast<uint64_t>(in.difference());
        const uint64_t nameLength = in.number();
        const uint64_t children = in.number();
        const uint64_t childCount = children >> 1;
        uint64_t firstChild = 0;
        if (childCount != 0) {
            firstChild = child + static_cast<uint64_t>(in.difference());
            child = firstChild + childCount;
        }
        const uint64_t fileCount = in.number();
        stamp.device += static_cast<uint64_t>(in.difference());
        stamp.inode += static_cast<uint64_t>(in.difference());
        stamp.changeSeconds = static_cast<int64_t>(static_cast<uint64_t>(stamp.changeSeconds) +
                                                   static_cast<uint64_t>(in.difference()));
        stamp.changeNanos += static_cast<uint32_t>(in.difference());
        // The parent's limit is one higher because it is coded one higher. These checks only make
        // the numbers fit their fields; whether a parent, child or file lies within the index is
        // left to whoever follows it.
        if (!in.ok() || parent > uint64_t{UINT32_MAX} + 1 || name > UINT32_MAX || nameLength > UINT32_MAX ||
            childCount > UINT32_MAX || firstChild > UINT32_MAX || firstFile > UINT32_MAX ||
            fileCount > UINT32_MAX - firstFile)
            continue;
        directory.parent = parent == 0 ? kNoEntry : static_cast<uint32_t>(parent - 1);
        directory.nameOffset = static_cast<uint32_t>(name);
        directory.nameLength = static_cast<uint32_t>(nameLength);
        directory.firstChild = static_cast<uint32_t>(firstChild);
        directory.childCount = static_cast<uint32_t>(childCount);
        directory.firstFile = static_cast<uint32_t>(firstFile);
        directory.fileCount = static_cast<uint32_t>(fileCount);
        directory.flags = children & kDirectoryNotRead;
        directory.stamp = stamp;
        firstFile += fileCount;
    }
    // Comes after the last write to the records: from here other threads read them without a lock.
    m_Directories.publish(block, room);
    return room;
}

const char* PackedRecords::decodeFiles(uint32_t block) const {
    if (!m_Files.claim(block))
        return m_Files.find(block);
    const uint32_t count = std::min(kFileBlock, m_FileCount - (block << kFileBlockBits));
    char* room = m_Files.room(sizeof(IndexFile) * count);
    if (room == nullptr) {
        m_Files.publish(block, reinterpret_cast<const char*>(kEmptyFiles.data()));
        return reinterpret_cast<const char*>(kEmptyFiles.data());
    }
    auto* decoded = reinterpret_cast<IndexFile*>(room);
    std::fill(decoded, decoded + count, kEmptyFile);
    NumberReader in(blockOf(m_Parts.files, m_Parts.fileEnds, block));
    const uint64_t entryCount = in.number();
    // There cannot be more distinct names than files, and the limit keeps the writes within
    // `names`. Otherwise the block stays as filled above, with empty files.
    if (in.ok() && entryCount <= count) {
        IndexFile names[kFileBlock];
        uint64_t entry = 0;
        for (uint64_t e = 0; e < entryCount; ++e) {
            entry += in.number();
            IndexFile& named = names[e];
            named = kEmptyFile;
            named.type = kRegular;
            uint32_t offset = 0;
            uint32_t length = 0;
            // Each distinct name is looked up once and copied to its files further down. An entry
            // that the names do not hold leaves an empty name.
            if (entry <= UINT32_MAX && m_Names.entryName(static_cast<uint32_t>(entry), offset, length)) {
                const std::string_view text = m_Names.name(offset, length);
                named.nameOffset = offset;
                named.nameLength = static_cast<uint16_t>(text.size());
                named.lastByte = text.empty() ? 0 : static_cast<uint8_t>(text.back());
            }
        }
        const uint64_t others = in.number();
        uint8_t types[kFileBlock];
        std::fill(types, types + kFileBlock, kRegular);
        uint64_t place = 0;
        // With more exceptions than files the loop does not run, and the same test below then
        // rejects the block.
        for (uint64_t o = 0; o < others && in.ok() && others <= count; ++o) {
            place += in.number();
            const uint8_t type = in.byte();
            if (place < count)
                types[place] = fileType(type);
        }
        const std::string_view places = in.bytes(count);
        // No file is filled in until the whole block has been read without failure; after that,
        // only an index past the names leaves its file empty.
        if (in.ok() && others <= count)
            for (uint32_t i = 0; i < count; ++i) {
                const auto e = static_cast<unsigned char>(places[i]);
                if (e < entryCount) {
                    decoded[i] = names[e];
                    decoded[i].type = types[i];
                }
            }
    }
    m_Files.publish(block, room);
    return room;
}

// Replaces what `files` held with the files of one name, in ascending order. kNoName or a block
// past the end gives an empty list.
void PackedRecords::filesNamed(uint32_t entry, std::vector<NamedFile>& files) const {
    files.clear();
    const uint32_t block = entry >> PackedNames::kBlockBits;
    if (entry == PackedNames::kNoName || block >= m_Names.blockCount())
        return;
    NumberReader in(blockOf(m_Parts.postings, m_Parts.postingEnds, block));
    // Steps over the lists of the names before this one in its block: place 2 passes two lists by
    // their lengths.
    for (uint32_t skip = entry & (PackedNames::kBlockSize - 1); skip > 0 && in.ok(); --skip)
        in.bytes(in.number());
    const std::string_view bytes = in.bytes(in.number());
    NumberReader list(bytes);
    uint64_t file = 0;
    // The normal end is a read that fails once the list is used up, so ok() turning false here
    // does not by itself mean damage.
    while (list.ok()) {
        const uint64_t step = list.number();
        if (!list.ok())
            break;
        const uint8_t type = (step & 1) != 0 ? fileType(list.byte()) : kRegular;
        file += step >> 1;
        // A zero step is valid only for the first entry, where it means file 0; later it would
        // repeat a file. On a bad entry the files found before it are kept.
        if (!list.ok() || file >= m_FileCount || (!files.empty() && step >> 1 == 0))
            break;
        files.push_back(NamedFile{static_cast<uint32_t>(file), type});
    }
}

} // namespace fsscan
