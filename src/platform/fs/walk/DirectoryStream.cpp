/*
 * Lists an open directory in batches, either by getdents64 straight into m_Buffer or by readdir
 * with the names copied there. A caller repeats readBatch() until it answers false, and calls
 * finish() before turning to another directory, because the readdir variant keeps its stream
 * between calls.
 */
#include "walk/DirectoryStream.h"

#include "fss_config.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace fsscan {

namespace {

EntryType typeOf(unsigned char type) {
    switch (type) {
    case DT_DIR:
        return EntryType::Directory;
    case DT_REG:
        return EntryType::Regular;
    case DT_LNK:
        return EntryType::SymbolicLink;
    case DT_UNKNOWN:
        return EntryType::Unknown;
    default:
        return EntryType::Other;
    }
}

bool isDotOrDotDot(const char* name) {
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

DirectoryStream::DirectoryStream() : m_Buffer(new char[kBufferSize]) {}

// Closes the stream of a directory whose reading was given up before finish().
DirectoryStream::~DirectoryStream() { finish(); }

#if FSS_HAVE_GETDENTS64

bool DirectoryStream::readBatch(int fd, std::vector<RawEntry>& batch, int& error) {
    batch.clear();
    error = 0;
    // A buffer holding only "." and ".." leaves the batch empty, which must not look like the end,
    // so the next one is read.
    while (batch.empty()) {
        const ssize_t length = ::getdents64(fd, m_Buffer.get(), kBufferSize);
        if (length < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (length == 0)
            return false;
        for (ssize_t offset = 0; offset < length;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(m_Buffer.get() + offset);
            // Advances before the test below, so that skipping an entry cannot repeat it forever.
            offset += entry->d_reclen;
            if (isDotOrDotDot(entry->d_name))
                continue;
            batch.push_back(RawEntry{std::string_view(entry->d_name), entry->d_ino, typeOf(entry->d_type)});
        }
    }
    return true;
}

// Nothing to forget: the reading position belongs to the caller's descriptor.
void DirectoryStream::finish() {}

#else

// readdir owns its buffer; names are copied into ours so they outlive the next readdir.
bool DirectoryStream::readBatch(int fd, std::vector<RawEntry>& batch, int& error) {
    batch.clear();
    error = 0;
    if (m_Directory == nullptr) {
        // closedir also closes the descriptor under the stream, so the stream gets a duplicate and
        // the caller's `fd` stays open.
        const int copy = ::dup(fd);
        if (copy < 0 || (m_Directory = ::fdopendir(copy)) == nullptr) {
            // Saved before close, which may change errno.
            error = errno;
            if (copy >= 0)
                ::close(copy);
            return false;
        }
    }
    size_t used = 0;
    // Room is tested before readdir, as an entry once taken would be lost to the next call.
    while (used + 256 + 1 < kBufferSize) {
        // readdir answers null both at the end and on failure; only an errno cleared beforehand
        // tells them apart.
        errno = 0;
        const struct dirent* entry = ::readdir(static_cast<DIR*>(m_Directory));
        if (entry == nullptr) {
            error = errno;
            break;
        }
        if (isDotOrDotDot(entry->d_name))
            continue;
        const size_t length = std::strlen(entry->d_name);
        std::memcpy(m_Buffer.get() + used, entry->d_name, length + 1);
        batch.push_back(
            RawEntry{std::string_view(m_Buffer.get() + used, length), entry->d_ino, typeOf(entry->d_type)});
        used += length + 1;
    }
    return !batch.empty();
}

void DirectoryStream::finish() {
    if (m_Directory != nullptr)
        ::closedir(static_cast<DIR*>(m_Directory));
    m_Directory = nullptr;
}

#endif

} // namespace fsscan
