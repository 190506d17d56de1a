// A read-only mapping of a whole file that a failed read cannot turn into the end of the
// process. A page that cannot be read (an I/O error, or a file made shorter since it was
// mapped) raises SIGBUS; the handler, installed with the first mapping, puts a page of zeros
// there and marks the mapping damaged, and the read goes on. Readers of a mapped index check
// every number they use, so zeros give a wrong answer at worst. A SIGBUS anywhere else goes to
// the handler that was there before. Where the handler cannot be ours (another one took its
// place), the file is read into memory instead.
#pragma once

#include <memory>
#include <string>

namespace fsscan {

class MappedFile {
public:
    // The first `size` bytes of the file open as `fd`, or null with `problem` set.
    static std::shared_ptr<const MappedFile> map(int fd, size_t size, std::string& problem);
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    ~MappedFile();

    const char* data() const { return m_Data; }
    size_t size() const { return m_Size; }
    // A read failed since the mapping was made: zeros stood in for what the file held there.
    bool damaged() const;

private:
    MappedFile(const char* data, size_t size, int slot) : m_Data(data), m_Size(size), m_Slot(slot) {}
    static std::shared_ptr<const MappedFile> read(int fd, size_t size, std::string& problem);

    const char* m_Data;
    size_t m_Size;
    int m_Slot; // in the handler's table, or kRead: m_Data is memory of ours (new[])
};

} // namespace fsscan
