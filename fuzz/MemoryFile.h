// A regular file in memory whose bytes the fuzzer chooses, reachable by path like any file, so
// the readers under test open, stat and read it exactly as they would a file on disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

namespace fuzzing {

class MemoryFile {
public:
    MemoryFile() : m_Descriptor(::memfd_create("fuzz-input", MFD_CLOEXEC)) {
        if (m_Descriptor < 0)
            std::abort();
        m_Path = "/proc/self/fd/" + std::to_string(m_Descriptor);
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(m_Descriptor); }

    // Replaces the whole content.
    void write(const uint8_t* data, size_t size) {
        if (::ftruncate(m_Descriptor, 0) != 0)
            std::abort();
        size_t done = 0;
        while (done < size) {
            const ssize_t wrote = ::pwrite(m_Descriptor, data + done, size - done, static_cast<off_t>(done));
            if (wrote <= 0)
                std::abort();
            done += static_cast<size_t>(wrote);
        }
    }

    const std::string& path() const { return m_Path; }

private:
    int m_Descriptor;
    std::string m_Path;
};

} // namespace fuzzing
