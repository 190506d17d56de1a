/*
 * Maps a file read-only and keeps the process going when a page of it fails to read. map() makes
 * sure of the SIGBUS handler, maps the file and enters the range in a slot of g_Slots; the handler
 * finds the slot by the faulting address, puts zeros there and sets the mark that damaged()
 * reports. Without the handler or a free slot, read() copies the bytes to the heap instead, and
 * the object then has no slot.
 */
#include "index/MappedFile.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <unistd.h>

namespace fsscan {

namespace {

// The mappings the handler knows, in a table it reads without a lock. A slot is taken by the
// mapping's start; its size is set after and cleared before, so a slot never shows a range that
// is not (or no longer) mapped.
constexpr int kSlots = 64;
constexpr int kRead = -1;
struct Slot {
    std::atomic<uintptr_t> start{0};
    std::atomic<size_t> size{0};
    std::atomic<bool> damaged{false};
};
Slot g_Slots[kSlots];
struct sigaction g_Previous;
std::once_flag g_Installed;

// Calls the saved handler in the form its flags ask for. SIG_DFL and SIG_IGN are markers, not
// functions, so for those the saved action is put back instead.
void passOn(int signal, siginfo_t* info, void* context) {
    if ((g_Previous.sa_flags & SA_SIGINFO) != 0 && g_Previous.sa_sigaction != nullptr) {
        g_Previous.sa_sigaction(signal, info, context);
        return;
    }
    if (g_Previous.sa_handler != SIG_DFL && g_Previous.sa_handler != SIG_IGN) {
        g_Previous.sa_handler(signal);
        return;
    }
    // The fault happens again on return, and then ends the process as it would have.
    ::sigaction(SIGBUS, &g_Previous, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : g_Slots) {
        const uintptr_t start = slot.start.load(std::memory_order_acquire);
        const size_t size = slot.size.load(std::memory_order_acquire);
        // A size of zero matches no address, which skips slots being filled or emptied. Comparing
        // the distance from the start avoids a sum that could overflow.
        if (start == 0 || address < start || address - start >= size)
            continue;
        // The interrupted code may be about to look at errno, which the calls below can change.
        const int savedErrno = errno;
        const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        // Rounds down to the start of the page: with pages of 4096 bytes, 0x5123 becomes 0x5000.
        // MAP_FIXED then replaces that one page in place, and the interrupted read, run again on
        // return, finds zeros.
        void* at = reinterpret_cast<void*>(address & ~(page - 1));
        const bool replaced =
            ::mmap(at, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED;
        errno = savedErrno;
        if (replaced) {
            slot.damaged.store(true, std::memory_order_relaxed);
            return;
        }
        break;
    }
    passOn(signal, info, context);
}

bool install() {
    bool installed = false;
    std::call_once(g_Installed, [&installed] {
        struct sigaction action {};
        action.sa_sigaction = onBusError;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
        sigemptyset(&action.sa_mask);
        installed = ::sigaction(SIGBUS, &action, &g_Previous) == 0;
        if (!installed)
            g_Previous.sa_handler = SIG_DFL;
    });
    // Asked on each call, since another handler may have been set after ours; the outcome of the
    // one installation would not show that.
    struct sigaction current {};
    return ::sigaction(SIGBUS, nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) != 0 &&
           current.sa_sigaction == onBusError;
}

} // namespace

std::shared_ptr<const MappedFile> MappedFile::read(int fd, size_t size, std::string& problem) {
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[size == 0 ? 1 : size]);
    if (!bytes) {
        problem = "out of memory";
        return nullptr;
    }
    for (size_t done = 0; done < size;) {
        const ssize_t count = ::pread(fd, bytes.get() + done, size - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            problem = count < 0 ? std::string("cannot read: ") + std::strerror(errno) : "truncated";
            return nullptr;
        }
        done += static_cast<size_t>(count);
    }
    return std::shared_ptr<const MappedFile>(new MappedFile(bytes.release(), size, kRead));
}

std::shared_ptr<const MappedFile> MappedFile::map(int fd, size_t size, std::string& problem) {
    if (!install())
        return read(fd, size, problem);
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (address == MAP_FAILED) {
        problem = std::string("cannot map: ") + std::strerror(errno);
        return nullptr;
    }
    const auto start = reinterpret_cast<uintptr_t>(address);
    for (int i = 0; i < kSlots; ++i) {
        // Set to zero on each turn, because a failed exchange writes the slot's present start into
        // it.
        uintptr_t free = 0;
        if (g_Slots[i].start.compare_exchange_strong(free, start, std::memory_order_acq_rel)) {
            g_Slots[i].damaged.store(false, std::memory_order_relaxed);
            g_Slots[i].size.store(size, std::memory_order_release);
            return std::shared_ptr<const MappedFile>(
                new MappedFile(static_cast<const char*>(address), size, i));
        }
    }
    ::munmap(address, size);
    return read(fd, size, problem);
}

MappedFile::~MappedFile() {
    if (m_Slot == kRead) {
        delete[] m_Data;
        return;
    }
    g_Slots[m_Slot].size.store(0, std::memory_order_release);
    ::munmap(const_cast<char*>(m_Data), m_Size);
    // The slot is free for map() from here on. Given up before the size was cleared, it could have
    // a new owner whose size this thread then wipes.
    g_Slots[m_Slot].start.store(0, std::memory_order_release);
}

bool MappedFile::damaged() const {
    return m_Slot != kRead && g_Slots[m_Slot].damaged.load(std::memory_order_relaxed);
}

} // namespace fsscan
