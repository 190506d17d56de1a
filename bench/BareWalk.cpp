// The limit to measure the scanner against: a parallel walk that reads every directory and
// does nothing else. Workers keep their own stack of directories (newest first), open each
// relative to its parent and read it with getdents64 into a 64 KiB buffer; an idle worker
// blocks until another hands over the older half of its stack. No output but the count.
//
//   bare_walk ROOT [--threads N] [--stat] [--one-file-system] [--count]
//
// --stat stats every entry (the limit for a walk that needs sizes or times);
// --one-file-system does not enter mount points (from /proc/self/mountinfo).
#include "base/UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace {

// One directory waiting to be read. The shared parent descriptor stays available until the last
// child task has let go of it; a null parent marks the root, which is opened by its full path.
struct Task {
    std::shared_ptr<const base::UniqueFd> parent;
    std::string path; // ends with "/"; the last component is the name to open
    size_t nameLength = 0;
};

struct Options {
    unsigned threads = 0;
    bool stat = false;
    bool oneFileSystem = false;
    bool count = false;
};

// Takes the fifth field of each mountinfo line, undoes its three-digit octal escapes and ends it
// with a slash, the form of Task::path, so that read() can look a child up as plain text. For
// example, /mnt/my\040disk becomes /mnt/my disk/.
std::unordered_set<std::string> mountPoints() {
    std::unordered_set<std::string> points;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        fields >> id >> parent >> device >> root >> point;
        std::string unescaped;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                unescaped.push_back(
                    static_cast<char>(std::strtol(point.substr(i + 1, 3).c_str(), nullptr, 8)));
                i += 3;
            } else {
                unescaped.push_back(point[i]);
            }
        }
        if (unescaped.back() != '/')
            unescaped.push_back('/');
        points.insert(unescaped);
    }
    return points;
}

// Each worker runs work() on a private stack and takes the mutex only to exchange tasks through
// m_Shared. One object serves one run, since m_Done and m_Entries are not reset.
class Walk {
public:
    Walk(const Options& options, std::unordered_set<std::string> skip)
        : m_Options(options), m_Skip(std::move(skip)), m_Threads(options.threads) {}

    // The calling thread is a worker too, so four threads mean three helpers. The root is queued
    // before any helper starts, hence without the lock.
    unsigned long long run(const std::string& root) {
        Task first;
        first.path = root.back() == '/' ? root : root + "/";
        m_Shared.push_back(std::move(first));
        std::vector<std::thread> helpers;
        for (unsigned i = 1; i < m_Threads; ++i)
            helpers.emplace_back([this] { work(); });
        work();
        for (std::thread& helper : helpers)
            helper.join();
        return m_Entries.load();
    }

private:
    void work() {
        std::vector<Task> stack;
        std::unique_ptr<char[]> buffer(new char[64 * 1024]);
        unsigned long long entries = 0;
        while (!stack.empty() || take(stack)) {
            Task task = std::move(stack.back());
            stack.pop_back();
            read(task, stack, buffer.get(), entries);
            // The relaxed read is only a hint: a stale value costs a needless or a late handover,
            // while m_Shared itself changes under the mutex. With seven tasks on the stack, give
            // is 3 and four stay; a lone task is kept, because passing it on would just leave this
            // worker idle instead.
            if (m_Waiting.load(std::memory_order_relaxed) > 0 && stack.size() > 1) {
                const size_t give = stack.size() / 2;
                std::lock_guard<std::mutex> guard(m_Mutex);
                for (size_t i = 0; i < give; ++i)
                    m_Shared.push_back(std::move(stack[i]));
                stack.erase(stack.begin(), stack.begin() + static_cast<std::ptrdiff_t>(give));
                m_Wake.notify_all();
            }
        }
        m_Entries.fetch_add(entries);
    }

    // Returns false once the walk is over. A worker that finds m_Shared empty while all the others
    // wait is the last one that could have produced work, so nothing more can come: it sets m_Done
    // and wakes the rest, which then leave through the first test.
    bool take(std::vector<Task>& stack) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_Shared.empty()) {
            if (m_Done)
                return false;
            if (m_WaitingCount + 1 == m_Threads) {
                m_Done = true;
                m_Wake.notify_all();
                return false;
            }
            m_Waiting.store(++m_WaitingCount);
            m_Wake.wait(lock);
            m_Waiting.store(--m_WaitingCount);
        }
        // An even share, but at least one: of ten tasks, one of four threads takes two; of three
        // tasks it takes one. What is left stays for the others woken by the same notify_all.
        const size_t count = std::max<size_t>(1, m_Shared.size() / m_Threads);
        for (size_t i = m_Shared.size() - count; i < m_Shared.size(); ++i)
            stack.push_back(std::move(m_Shared[i]));
        m_Shared.resize(m_Shared.size() - count);
        return true;
    }

    void read(Task& task, std::vector<Task>& stack, char* buffer, unsigned long long& entries) {
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW;
        int fd;
        if (task.parent) {
            // The slash becomes a terminator during the call, so the last component can be passed
            // without a copy. For /usr/lib/ the size is 9 and nameLength 3, which puts the pointer
            // at index 5, the start of lib.
            task.path.back() = '\0';
            fd = ::openat(task.parent->get(), task.path.c_str() + task.path.size() - 1 - task.nameLength,
                          flags);
            task.path.back() = '/';
            // Dropped before the directory is read, so a parent is not held through the reading of
            // its children.
            task.parent.reset();
        } else {
            // Only the root may be a symbolic link; O_NOFOLLOW refuses one below it.
            fd = ::open(task.path.c_str(), flags & ~O_NOFOLLOW);
        }
        if (fd < 0)
            return;
        auto directory = std::make_shared<const base::UniqueFd>(fd);
        for (;;) {
            const ssize_t length = ::getdents64(fd, buffer, 64 * 1024);
            if (length <= 0)
                break;
            for (ssize_t offset = 0; offset < length;) {
                const auto* entry = reinterpret_cast<const struct dirent64*>(buffer + offset);
                // Advanced before any continue below, or a skipped record would be looked at
                // forever.
                offset += entry->d_reclen;
                const char* name = entry->d_name;
                if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')))
                    continue;
                ++entries;
                unsigned char type = entry->d_type;
                // Some file systems report DT_UNKNOWN, and only a stat then tells whether to
                // descend. DT_REG stands here for everything that is not a directory.
                if (m_Options.stat || type == DT_UNKNOWN) {
                    struct stat status;
                    if (::fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
                        continue;
                    type = S_ISDIR(status.st_mode) ? DT_DIR : DT_REG;
                }
                if (type != DT_DIR)
                    continue;
                Task child;
                const size_t nameLength = std::strlen(name);
                child.path.reserve(task.path.size() + nameLength + 1);
                child.path.append(task.path).append(name, nameLength).push_back('/');
                // A mount point still counts as an entry; it is just not entered.
                if (!m_Skip.empty() && m_Skip.count(child.path) != 0)
                    continue;
                child.parent = directory;
                child.nameLength = nameLength;
                stack.push_back(std::move(child));
            }
        }
    }

    // A reference: the caller's Options must outlive the walk.
    const Options& m_Options;
    const std::unordered_set<std::string> m_Skip;
    // Must be at least 1 for the last-waiter test and the division in take(); main replaces 0.
    const unsigned m_Threads;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<Task> m_Shared;
    // Guarded by m_Mutex; m_Waiting mirrors it so that work() can look without the lock.
    unsigned m_WaitingCount = 0;
    std::atomic<unsigned> m_Waiting{0};
    bool m_Done = false;
    std::atomic<unsigned long long> m_Entries{0};
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bare_walk ROOT [--threads N] [--stat] [--one-file-system] [--count]\n");
        return 2;
    }
    Options options;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--threads" && i + 1 < argc)
            options.threads = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (option == "--stat")
            options.stat = true;
        else if (option == "--one-file-system")
            options.oneFileSystem = true;
        else if (option == "--count")
            options.count = true;
        else {
            std::fprintf(stderr, "bare_walk: unknown option %s\n", option.c_str());
            return 2;
        }
    }
    if (options.threads == 0) {
        // As the scanner counts them: the processors this process may run on.
        cpu_set_t usable;
        options.threads = ::sched_getaffinity(0, sizeof usable, &usable) == 0
                              ? static_cast<unsigned>(CPU_COUNT(&usable))
                              : std::max(1u, std::thread::hardware_concurrency());
    }
    std::unordered_set<std::string> skip;
    if (options.oneFileSystem) {
        skip = mountPoints();
        std::string root = argv[1];
        if (root.back() != '/')
            root.push_back('/');
        skip.erase(root);
    }
    Walk walk(options, std::move(skip));
    const unsigned long long entries = walk.run(argv[1]);
    if (options.count)
        std::printf("%llu\n", entries);
    return 0;
}
