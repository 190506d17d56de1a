// Reads the entries of an open directory one buffer at a time, with the type that the
// directory itself records (no stat).
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace fsscan {

enum class EntryType : uint8_t { Unknown, Directory, Regular, SymbolicLink, Other };

struct RawEntry {
    std::string_view name; // zero-terminated in the stream's buffer
    uint64_t inode = 0;
    EntryType type = EntryType::Unknown;
};

// One per worker: the buffer is reused for every directory.
class DirectoryStream {
public:
    static constexpr size_t kBufferSize = 64 * 1024;

    DirectoryStream();
    DirectoryStream(const DirectoryStream&) = delete;
    DirectoryStream& operator=(const DirectoryStream&) = delete;
    ~DirectoryStream();

    // Replaces `batch` with the next entries of `fd` other than "." and "..", whose names stay
    // valid until the next call. Answers false at the end of the directory, and false with
    // `error` set when it cannot be read.
    bool readBatch(int fd, std::vector<RawEntry>& batch, int& error);
    // Forgets the directory of the previous calls; the next readBatch starts a new one.
    void finish();

private:
    std::unique_ptr<char[]> m_Buffer;
    [[maybe_unused]] void* m_Directory = nullptr; // DIR* of the readdir fallback
};

} // namespace fsscan
