#include "walk/Walker.h"

#include "ScanTrace.h"
#include "TaskGroup.h"
#include "base/LosslessText.h"
#include "walk/DescriptorBudget.h"
#include "walk/DirectoryIdentities.h"
#include "walk/DirectoryStream.h"
#include "walk/OpenDirectories.h"
#include "walk/SearchPermission.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace fsscan {

WalkVisitor::~WalkVisitor() = default;

namespace {

struct PendingDirectory {
    std::shared_ptr<DirectoryNode> parent; // null for a root
    std::string path;                      // ends with "/"
    uint32_t nameLength = 0;               // of the last component
    uint64_t cookie = 0;
    const Mount* mount = nullptr; // the mount holding the directory, when known
    uint32_t root = 0;
    bool recursive = true;
    bool identify = false;
};

// A directory whose walk waits for a later stage. Stages run one after the other, each to its
// end; a directory reached twice (a bind mount, overlapping roots) is therefore walked, and
// answered, under the path of the earliest stage, whichever worker gets there first. Roots come
// first in their order, then the mounts of devices mounted more than once in mount-table order;
// a stage takes at most one of each device, or one item in all when every directory is identified.
struct StageItem {
    uint64_t rank;
    // The device whose directories the item may share with another; kAnyDevice: none.
    dev_t device;
    PendingDirectory task;
};
constexpr dev_t kAnyDevice = static_cast<dev_t>(-1);

struct WorkerState {
    std::vector<PendingDirectory> stack;
    DirectoryStream stream;
    std::vector<RawEntry> batch;
    std::vector<WalkEntry> files;
    std::vector<FsRecordFields> statuses;
    uint64_t entries = 0;
    uint64_t directories = 0;
};

// A tree full of unreadable directories must not fill a trace file: the first ones are traced,
// the rest only counted.
constexpr unsigned kTracedSkipsPerWalk = 100;

void trace(int level, const std::wstring& text) {
    Trace trace(scanTracer(), L"fsscan::walk()");
    trace.setLevel(level).pos(__FILE__, __LINE__) << text << Trace::Modifier(0);
}

// Each worker holds at most this many descriptors of its own (the directory it reads, and the
// one it opens it from); the rest of the budget keeps parents open for their subdirectories.
constexpr size_t kDescriptorsPerWorker = 3;

struct DescriptorPlan {
    unsigned threads;
    size_t kept;
};

// Fewer workers when the budget is small, so that kept parents are never crowded out.
DescriptorPlan planDescriptors(unsigned threads) {
    const size_t budget = walkDescriptorBudget();
    DescriptorPlan plan;
    plan.threads = static_cast<unsigned>(std::max<size_t>(
        1, std::min<size_t>(threads == 0 ? 1 : threads, budget / (kDescriptorsPerWorker + 1))));
    const size_t own = plan.threads * kDescriptorsPerWorker;
    plan.kept = budget > own ? budget - own : 0;
    return plan;
}

class Walk {
public:
    Walk(WalkVisitor& visitor, const WalkOptions& options, const DescriptorPlan& plan)
        : m_Visitor(visitor), m_Options(options), m_Open(plan.kept), m_Threads(plan.threads),
          m_SearchesEveryDirectory(searchesEveryDirectory()) {}

    WalkOutcome run(const std::vector<WalkRoot>& roots) {
        m_Roots = &roots;
        for (size_t i = 0; i < roots.size(); ++i) {
            PendingDirectory root;
            root.path = roots[i].path;
            root.cookie = roots[i].cookie;
            root.root = static_cast<uint32_t>(i);
            root.recursive = roots[i].recursive;
            root.identify = true;
            if (m_Options.mounts != nullptr)
                root.mount = m_Options.mounts->mountHolding(realPathOf(root.path, root.root));
            const dev_t device =
                root.mount != nullptr && root.mount->sharedDevice ? root.mount->device : kAnyDevice;
            m_Stages.push_back(StageItem{i, device, std::move(root)});
        }
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            startNextStage();
        }
        WorkerState caller;
        TaskGroup helpers;
        if (m_Threads > 1 && !walkFirst(caller)) {
            // Nothing below the first directory: no thread is started for it.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Threads = 1;
        }
        for (unsigned worker = 1; worker < m_Threads; ++worker) {
            if (!helpers.start([this, worker] {
                    std::unique_ptr<WorkerState> state;
                    try {
                        state = std::make_unique<WorkerState>();
                    } catch (const std::exception&) {
                        leave();
                        return;
                    }
                    work(worker, *state);
                })) {
                std::lock_guard<std::mutex> guard(m_Mutex);
                m_Threads = worker;
                m_Wake.notify_all();
                break;
            }
            // The threads started before wait for the work that the calling thread holds.
            if (m_WaitingHint.load(std::memory_order_relaxed) > 0 && caller.stack.size() > 1)
                share(caller);
        }
        work(0, caller);
        helpers.wait();
        const unsigned skips = m_Skipped.load();
        if (skips > kTracedSkipsPerWalk && scanTracer()->enabled(TRACE_WARNING))
            trace(TRACE_WARNING, std::to_wstring(skips - kTracedSkipsPerWalk) +
                                     L" more directories skipped without a message");
        if (m_Failed.load())
            return WalkOutcome::Failed;
        return m_TimedOut.load() ? WalkOutcome::TimedOut : WalkOutcome::Completed;
    }

private:
    // The walk's first directory, read on the calling thread before any other thread starts;
    // whether anything is left to walk after it. What it found stays on the calling thread's
    // stack, shared once threads wait: sharing it at once, all or half, made a walk of /usr
    // on two threads slower (122 ms against 115 ms).
    bool walkFirst(WorkerState& state) {
        PendingDirectory task;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            if (m_Shared.empty())
                return !m_Stages.empty();
            task = std::move(m_Shared.back());
            m_Shared.pop_back();
        }
        try {
            process(0, task, state);
        } catch (const std::exception&) {
            abandon(state);
        }
        std::lock_guard<std::mutex> guard(m_Mutex);
        return !m_Stop.load() && (!state.stack.empty() || !m_Shared.empty() || !m_Stages.empty());
    }

    // A failure that ends the walk: what this thread holds is dropped.
    void abandon(WorkerState& state) {
        m_Failed.store(true);
        m_Stop.store(true);
        state.stack.clear();
    }

    void work(unsigned worker, WorkerState& state) {
        try {
            while (!state.stack.empty() || takeShared(state)) {
                PendingDirectory task = std::move(state.stack.back());
                state.stack.pop_back();
                if (!m_Stop.load(std::memory_order_relaxed))
                    process(worker, task, state);
                if (m_WaitingHint.load(std::memory_order_relaxed) > 0 && state.stack.size() > 1)
                    share(state);
            }
        } catch (const std::exception&) {
            abandon(state);
            // Keep taking shared work so the others can finish.
            while (takeShared(state))
                state.stack.clear();
        }
        flushCounters(state);
    }

    // A worker that could not begin (no memory for its state): the others do its share.
    void leave() {
        std::lock_guard<std::mutex> guard(m_Mutex);
        ++m_Left;
        m_Wake.notify_all();
    }

    bool takeShared(WorkerState& state) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        while (m_Shared.empty()) {
            if (m_Finished)
                return false;
            if (m_Waiting + m_Left + 1 >= m_Threads) {
                if (!m_Stop.load() && startNextStage()) {
                    m_Wake.notify_all();
                    continue;
                }
                m_Finished = true;
                m_Wake.notify_all();
                return false;
            }
            ++m_Waiting;
            m_WaitingHint.store(m_Waiting, std::memory_order_relaxed);
            m_Wake.wait(lock);
            --m_Waiting;
            m_WaitingHint.store(m_Waiting, std::memory_order_relaxed);
        }
        const size_t take = std::max<size_t>(1, m_Shared.size() / m_Threads);
        for (size_t i = m_Shared.size() - take; i < m_Shared.size(); ++i)
            state.stack.push_back(std::move(m_Shared[i]));
        m_Shared.resize(m_Shared.size() - take);
        return true;
    }

    // Moves the next stage into the shared stack; false when none is left. Under m_Mutex, with
    // every worker idle.
    bool startNextStage() {
        if (m_Stages.empty())
            return false;
        std::sort(m_Stages.begin(), m_Stages.end(), [](const StageItem& a, const StageItem& b) {
            return a.rank != b.rank ? a.rank < b.rank : a.task.path < b.task.path;
        });
        std::vector<dev_t> devices;
        std::vector<StageItem> later;
        for (StageItem& item : m_Stages) {
            const bool alone = m_Options.identifyEveryDirectory;
            const bool taken = item.device != kAnyDevice &&
                               std::find(devices.begin(), devices.end(), item.device) != devices.end();
            if ((alone && !m_Shared.empty()) || taken) {
                later.push_back(std::move(item));
                continue;
            }
            devices.push_back(item.device);
            m_Shared.push_back(std::move(item.task));
        }
        m_Stages = std::move(later);
        return true;
    }

    // A mount root of a device mounted more than once waits for its stage.
    void pushDirectory(PendingDirectory&& child, const Mount* mount, WorkerState& state) {
        if (mount == nullptr || !mount->sharedDevice || m_Options.mounts == nullptr) {
            state.stack.push_back(std::move(child));
            return;
        }
        const uint64_t rank =
            m_Roots->size() + static_cast<uint64_t>(mount - m_Options.mounts->mounts().data());
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stages.push_back(StageItem{rank, mount->device, std::move(child)});
    }

    // The oldest half: near the top of the tree, so the largest subtrees move.
    void share(WorkerState& state) {
        const size_t give = state.stack.size() / 2;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            for (size_t i = 0; i < give; ++i)
                m_Shared.push_back(std::move(state.stack[i]));
            m_Wake.notify_all();
        }
        state.stack.erase(state.stack.begin(), state.stack.begin() + static_cast<std::ptrdiff_t>(give));
    }

    void flushCounters(WorkerState& state) {
        if (m_Options.counters == nullptr)
            return;
        m_Options.counters->entries.fetch_add(state.entries, std::memory_order_relaxed);
        m_Options.counters->directories.fetch_add(state.directories, std::memory_order_relaxed);
        state.entries = 0;
        state.directories = 0;
    }

    base::UniqueFd open(PendingDirectory& task) {
        if (!task.parent)
            return m_Open.openRoot(task.path);
        // The name ends where the path's last "/" stands; make it the terminator for the call.
        const size_t end = task.path.size() - 1;
        task.path[end] = '\0';
        base::UniqueFd fd = m_Open.openIn(*task.parent, task.path.c_str() + end - task.nameLength);
        const int error = errno;
        task.path[end] = '/';
        errno = error;
        return fd;
    }

    bool readBatch(WorkerState& state, int fd, int& error) {
        for (unsigned attempt = 0;; ++attempt) {
            if (state.stream.readBatch(fd, state.batch, error))
                return true;
            if (!isResourceError(error) || attempt == kResourceRetries)
                return false;
            pauseForResources();
        }
    }

    // A directory that is not walked, with the reason, traced once.
    void skipped(const char* what, const std::string& path, const char* reason) {
        if (m_Skipped.fetch_add(1, std::memory_order_relaxed) >= kTracedSkipsPerWalk)
            return;
        if (scanTracer()->enabled(TRACE_WARNING))
            trace(TRACE_WARNING, base::bytesToWide(std::string(what) + " " + path + ": " + reason));
    }

    // A directory that could not be walked for lack of descriptors or memory: the walk would be
    // incomplete, so it fails.
    void failed(const char* what, const std::string& path, int error) {
        m_Failed.store(true);
        m_Stop.store(true);
        if (scanTracer()->enabled(TRACE_ERROR))
            trace(TRACE_ERROR,
                  base::bytesToWide(std::string(what) + " " + path + ": " + std::strerror(error)));
    }

    // Not walked: a lack of resources fails the walk, anything else skips the directory.
    void notWalked(const char* what, const std::string& path, int error) {
        if (isResourceError(error))
            failed(what, path, error);
        else
            skipped(what, path, std::strerror(error));
    }

    // Where the mount table lists a walked directory: below a root given through a symbolic
    // link, the root's real path replaces the given one.
    std::string_view realPathOf(const std::string& path, uint32_t root) {
        const WalkRoot& given = (*m_Roots)[root];
        if (given.realPath.empty())
            return path;
        thread_local std::string real;
        real.assign(given.realPath).append(path, given.path.size(), std::string::npos);
        return real;
    }

    // True once the walk must end: the time limit passed here or another worker stopped it.
    bool stopRequested() {
        if (m_Stop.load(std::memory_order_relaxed))
            return true;
        if (!m_Options.deadline.passed())
            return false;
        m_TimedOut.store(true);
        m_Stop.store(true);
        return true;
    }

    void process(unsigned worker, PendingDirectory& task, WorkerState& state) {
        if (stopRequested())
            return;
        base::UniqueFd directoryFd = open(task);
        if (!directoryFd) {
            const int error = errno;
            task.parent.reset();
            notWalked("Cannot open directory", task.path, error);
            m_Visitor.skipDirectory(worker, task.cookie);
            return;
        }
        const int fd = directoryFd.get();
        // A directory that may be read but not searched lists names that cannot be stat'ed or
        // opened: none of them could become a record or be walked, so none is reported.
        if (!m_SearchesEveryDirectory && ::faccessat(fd, ".", X_OK, AT_EACCESS) != 0 && errno == EACCES) {
            task.parent.reset();
            notWalked("Cannot search directory", task.path, EACCES);
            m_Visitor.skipDirectory(worker, task.cookie);
            return;
        }
        if (task.identify || m_Options.identifyEveryDirectory ||
            (task.mount != nullptr && task.mount->sharedDevice)) {
            uint64_t device = 0;
            uint64_t inode = 0;
            if (identifyOpenDirectory(fd, device, inode) && !m_Identities.insert(device, inode)) {
                skipped("Directory already walked", task.path,
                        "reached again (bind mount, loop or overlapping path)");
                m_Visitor.skipDirectory(worker, task.cookie);
                return;
            }
        }
        auto directory = std::make_shared<DirectoryNode>(m_Open, std::move(task.parent), std::move(task.path),
                                                         task.nameLength);
        const WalkDirectory current{fd, directory->path(), task.cookie, task.root};
        ++state.directories;
        int error = 0;
        while (readBatch(state, fd, error)) {
            // A huge directory must not outlast the limit: look again at every batch.
            if (stopRequested())
                break;
            state.files.clear();
            state.statuses.resize(state.batch.size());
            state.entries += state.batch.size();
            for (size_t i = 0; i < state.batch.size(); ++i) {
                const RawEntry& entry = state.batch[i];
                EntryType type = entry.type;
                const FsRecordFields* fields = nullptr;
                if (type == EntryType::Unknown) {
                    if (!statEntry(fd, entry.name.data(), state.statuses[i], type))
                        continue; // gone since the directory was read
                    fields = &state.statuses[i];
                }
                if (type == EntryType::Directory)
                    queueSubdirectory(worker, task, current, entry.name, directory, state);
                else
                    state.files.push_back(WalkEntry{entry.name, entry.inode, type, fields});
            }
            if (!state.files.empty())
                m_Visitor.visitFiles(worker, current, state.files.data(), state.files.size());
        }
        state.stream.finish();
        if (error != 0)
            notWalked("Cannot read directory", directory->path(), error);
        // Its subdirectories open from it while it stays open.
        if (directory.use_count() > 1)
            m_Open.keep(*directory, std::move(directoryFd));
        if ((state.directories & 63) == 0)
            flushCounters(state);
    }

    void queueSubdirectory(unsigned worker, const PendingDirectory& task, const WalkDirectory& current,
                           std::string_view name, const std::shared_ptr<DirectoryNode>& directory,
                           WorkerState& state) {
        if (!task.recursive)
            return;
        PendingDirectory child;
        child.path.reserve(current.path.size() + name.size() + 1);
        child.path.append(current.path).append(name).push_back('/');
        child.mount = task.mount;
        if (m_Options.mounts != nullptr) {
            const std::string_view real = realPathOf(child.path, task.root);
            if (const Mount* mount = m_Options.mounts->mountAt(real)) {
                if (!m_Visitor.crossMount(*mount, task.root)) {
                    const std::string realPoint(real);
                    passThrough(worker, task.root, current, realPoint, std::move(child.path), name, directory,
                                state);
                    return;
                }
                child.mount = mount;
                child.identify = true;
            }
        }
        if (!m_Visitor.enterDirectory(worker, current, child.path, name, child.cookie))
            return;
        child.parent = directory;
        child.nameLength = static_cast<uint32_t>(name.size());
        child.root = task.root;
        const Mount* crossed = child.identify ? child.mount : nullptr;
        pushDirectory(std::move(child), crossed, state);
    }

    // A mount point whose file system is left out is not read, but the file systems mounted
    // below it are walked: each is reached through the directories on its path, which the
    // visitor enters like any other (as directories without files) and which are opened on the
    // way but never read.
    void passThrough(unsigned worker, uint32_t root, const WalkDirectory& current,
                     const std::string& realPoint, std::string point, std::string_view name,
                     const std::shared_ptr<DirectoryNode>& directory, WorkerState& state) {
        const std::vector<const Mount*> beyond = m_Options.mounts->mountsBeyond(
            realPoint, [&](const Mount& mount) { return m_Visitor.crossMount(mount, root); });
        if (beyond.empty())
            return;
        struct Passage {
            std::shared_ptr<DirectoryNode> node; // null: pruned by the visitor
            uint64_t cookie = 0;
        };
        std::map<std::string, Passage> passages; // by path; shared by the mounts below each
        Passage& first = passages[point];
        if (!m_Visitor.enterDirectory(worker, current, point, name, first.cookie))
            return;
        m_Visitor.skipDirectory(worker, first.cookie);
        first.node =
            std::make_shared<DirectoryNode>(m_Open, directory, point, static_cast<uint32_t>(name.size()));
        for (const Mount* mount : beyond) {
            const std::string target = point + mount->path.substr(realPoint.size());
            const Passage* parent = &first;
            for (size_t at = point.size(); parent->node && at < target.size();) {
                const size_t end = target.find('/', at) + 1;
                const std::string_view component(target.data() + at, end - 1 - at);
                const WalkDirectory through{-1, parent->node->path(), parent->cookie, root};
                if (end == target.size()) {
                    PendingDirectory child;
                    child.path = target;
                    if (m_Visitor.enterDirectory(worker, through, child.path, component, child.cookie)) {
                        child.parent = parent->node;
                        child.nameLength = static_cast<uint32_t>(component.size());
                        child.mount = mount;
                        child.identify = true;
                        child.root = root;
                        pushDirectory(std::move(child), mount, state);
                    }
                    break;
                }
                std::string path = target.substr(0, end);
                auto found = passages.find(path);
                if (found == passages.end()) {
                    Passage passage;
                    if (m_Visitor.enterDirectory(worker, through, path, component, passage.cookie)) {
                        m_Visitor.skipDirectory(worker, passage.cookie);
                        passage.node = std::make_shared<DirectoryNode>(
                            m_Open, parent->node, path, static_cast<uint32_t>(component.size()));
                    }
                    found = passages.emplace(std::move(path), std::move(passage)).first;
                }
                parent = &found->second;
                at = end;
            }
        }
    }

    WalkVisitor& m_Visitor;
    const WalkOptions& m_Options;
    const std::vector<WalkRoot>* m_Roots = nullptr;
    DirectoryIdentities m_Identities;
    OpenDirectories m_Open;

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::vector<PendingDirectory> m_Shared;
    std::vector<StageItem> m_Stages; // the items of later stages
    unsigned m_Threads;
    const bool m_SearchesEveryDirectory; // no directory that opens needs asking
    unsigned m_Waiting = 0;
    unsigned m_Left = 0; // workers started that could not begin
    bool m_Finished = false;
    std::atomic<unsigned> m_WaitingHint{0};
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_TimedOut{false};
    std::atomic<bool> m_Failed{false};
    std::atomic<unsigned> m_Skipped{0};
};

} // namespace

WalkOutcome walk(const std::vector<WalkRoot>& roots, WalkVisitor& visitor, const WalkOptions& options) {
    Walk run(visitor, options, planDescriptors(options.threads));
    return run.run(roots);
}

} // namespace fsscan
