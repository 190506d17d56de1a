#include "live/ChangeWatcher.h"

#include "mount/MountTableCache.h"
#include "walk/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fsscan {

ChangeNotifier::~ChangeNotifier() = default;
ChangeSink::~ChangeSink() = default;

// Without an override the budget is too large to reach, so only the entry limit shortens a batch.
size_t ChangeSink::pendingBudget() const { return std::numeric_limits<size_t>::max(); }

std::unique_ptr<ChangeNotifier> ChangeWatcher::bestNotifier(size_t maxWatches) {
    std::unique_ptr<ChangeNotifier> notifier = makeFanotifyNotifier();
    return notifier ? std::move(notifier) : makeInotifyNotifier(maxWatches);
}

std::unique_ptr<ChangeWatcher> ChangeWatcher::start(std::unique_ptr<ChangeNotifier> notifier,
                                                    ChangeSink& sink, size_t batchLimit) {
    if (!notifier)
        return nullptr;
    std::unique_ptr<ChangeWatcher> watcher(new ChangeWatcher(std::move(notifier), sink, batchLimit));
    if (!watcher->m_Wake)
        return nullptr;
    try {
        // The object is fully built by now, so run finds its other members set.
        watcher->m_Thread = std::thread(&ChangeWatcher::run, watcher.get());
    } catch (const std::system_error&) {
        return nullptr;
    }
    return watcher;
}

ChangeWatcher::ChangeWatcher(std::unique_ptr<ChangeNotifier> notifier, ChangeSink& sink, size_t batchLimit)
    : m_Notifier(std::move(notifier)), m_Sink(sink), m_BatchLimit(batchLimit),
      m_Wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      m_MountInfo(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)),
      m_BarrierMountInfo(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)) {}

ChangeWatcher::~ChangeWatcher() {
    // The flag is set before the wake, so the thread, once out of poll, finds it at the top of its
    // loop. After the join the sink is not called any more.
    m_Stop = true;
    wake();
    if (m_Thread.joinable())
        m_Thread.join();
}

void ChangeWatcher::wake() {
    const uint64_t one = 1;
    // A full counter is no loss: the eventfd is then readable already and poll returns. Several
    // wakes before a read count as one.
    while (::write(m_Wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void ChangeWatcher::follow(const std::string& root) {
    if (std::none_of(m_Roots.begin(), m_Roots.end(),
                     [&](const std::string& known) { return isInTree(root, known); })) {
        m_Roots.push_back(root);
        m_MountPoints = mountPointsIn(m_Roots);
    }
}

std::vector<std::string> ChangeWatcher::watch(const std::string& root, const Deadline& deadline,
                                              unsigned threads) {
    ChangeBatch unwatched;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        follow(root);
        m_Notifier->watch(root, deadline, threads, unwatched);
    }
    wake(); // the notifier may wait on new descriptors
    unwatched.normalise();
    return std::move(unwatched.unwatchedTrees);
}

std::vector<std::string> ChangeWatcher::watchWalked(const std::string& root,
                                                    const std::vector<std::string>& directories,
                                                    const Deadline& deadline, unsigned threads) {
    ChangeBatch unwatched;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        follow(root);
        m_Notifier->watchWalked(root, directories, deadline, threads, unwatched);
    }
    wake();
    unwatched.normalise();
    return std::move(unwatched.unwatchedTrees);
}

std::vector<std::string> ChangeWatcher::mountsChangedSince(const std::vector<MountPoint>& before) const {
    std::vector<MountPoint> changed;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        std::set_symmetric_difference(before.begin(), before.end(), m_MountPoints.begin(),
                                      m_MountPoints.end(), std::back_inserter(changed));
    }
    std::vector<std::string> trees;
    for (const MountPoint& point : changed)
        trees.push_back(point.tree);
    return trees;
}

bool ChangeWatcher::shortOfWatches() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Notifier->shortOfWatches();
}

bool ChangeWatcher::rootPathChanged() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Notifier->rootPathChanged();
}

std::string ChangeWatcher::takeRefusals() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Notifier->takeRefusals();
}

bool ChangeWatcher::barrier(const Deadline& deadline) {
    // Changes met after this point may be seen or not: they came during the query.
    QueueMark target;
    uint64_t round = 0;
    ChangeBatch mounts;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        target = m_Notifier->readingPast() + QueueMark{m_MountChanges, m_MountChanges};
        round = m_Rounds;
        // Each reader of the mount table is told of a change once; the watcher's thread is told
        // on a descriptor of its own.
        pollfd changed{m_BarrierMountInfo.get(), POLLPRI, 0};
        if (!m_BarrierMountInfo || (::poll(&changed, 1, 0) != 0))
            noticeMountChanges(mounts);
    }
    if (!mounts.empty()) {
        try {
            m_Sink.applyChanges(mounts);
        } catch (...) {
            // A sink that missed a change cannot be told apart from one that holds it.
            stopFollowing();
            return false;
        }
    }
    {
        std::lock_guard<std::mutex> guard(m_HandedMutex);
        if (!m_HandedOn.reaches(target) && m_DrainedRound <= round)
            wake(); // it may be resting, or have nothing more to read
    }
    // A storm may keep the queue from ever running dry, but what was queued at the start is read
    // in a bounded time; past a few seconds the caller proves the trees in another way.
    constexpr auto kPatience = std::chrono::seconds(3);
    const Deadline::Clock::time_point giveUp = deadline.before(Deadline::Clock::now() + kPatience);
    std::unique_lock<std::mutex> lock(m_HandedMutex);
    // A read that began after this point and found the queues empty read all of it too.
    return m_Handed.wait_until(lock, giveUp, [&] {
        return m_HandedOn.reaches(target) || m_DrainedRound > round || !following();
    }) && following();
}

std::vector<ChangeWatcher::MountPoint> ChangeWatcher::mountPointsIn(const std::vector<std::string>& roots) {
    std::vector<MountPoint> points;
    const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while its mounts are read
    for (const Mount& mount : mounts->mounts())
        for (const std::string& root : roots)
            if (isInTree(mount.path, root)) {
                // A directory reached twice is walked once, at the path a walk of the whole
                // root meets first: where a mount shows directories shown elsewhere as well,
                // only such a walk tells which path holds them.
                points.push_back(MountPoint{mount.path, identifyMount(mount.path.c_str()),
                                            mount.sharedDevice ? root : mount.path});
                break;
            }
    std::sort(points.begin(), points.end());
    return points;
}

// A mount replaced by another at the same path shows the same table but another identity.
bool ChangeWatcher::noticeMountChanges(ChangeBatch& out) {
    std::vector<MountPoint> now = mountPointsIn(m_Roots);
    std::vector<MountPoint> changed;
    std::set_symmetric_difference(now.begin(), now.end(), m_MountPoints.begin(), m_MountPoints.end(),
                                  std::back_inserter(changed));
    for (const MountPoint& point : changed)
        out.staleTrees.push_back(point.tree);
    m_MountPoints = std::move(now);
    return !changed.empty();
}

QueueMark ChangeWatcher::readSoFar() const {
    return m_Notifier->consumed() + QueueMark{m_MountChanges, m_MountChanges};
}

// What was queued is lost and nothing more is reported: the roots are walked again and age from
// then on.
void ChangeWatcher::stopFollowing() noexcept {
    {
        std::lock_guard<std::mutex> guard(m_HandedMutex); // a barrier waiting sees it
        m_Following.store(false, std::memory_order_release);
    }
    m_Handed.notify_all();
    try {
        ChangeBatch lost;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            lost.staleTrees = m_Roots;
            lost.unwatchedTrees = m_Roots;
        }
        m_Sink.applyChanges(lost);
    } catch (...) {
        // The sink learns it from following() instead.
    }
}

// The thread's entry: a change that cannot be read or applied (memory, most often) ends the
// following, never the process.
void ChangeWatcher::run() noexcept {
    try {
        readChanges();
    } catch (...) {
        stopFollowing();
    }
}

void ChangeWatcher::readChanges() {
    std::vector<pollfd> polled;
    std::vector<std::string> roots;
    bool refresh = true;
    ChangeBatch batch;
    while (!m_Stop) {
        if (refresh) {
            std::lock_guard<std::mutex> guard(m_Mutex);
            polled.assign(1, pollfd{m_Wake.get(), POLLIN, 0});
            if (m_MountInfo)
                polled.push_back(pollfd{m_MountInfo.get(), POLLPRI, 0});
            for (int fd : m_Notifier->descriptors())
                polled.push_back(pollfd{fd, POLLIN, 0});
            refresh = false;
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            if (errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            stopFollowing();
            return;
        }
        if (polled[0].revents & POLLIN) {
            wokenBetweenReads(refresh);
            continue;
        }
        size_t held = 0;
        QueueMark read;
        uint64_t drainedRound = 0;
        {
            std::lock_guard<std::mutex> guard(m_Mutex);
            const uint64_t round = ++m_Rounds;
            roots = m_Roots;
            // Half for the batch, half for what the notifier keeps.
            BatchBudget budget(m_Sink.pendingBudget() / 2, roots);
            for (size_t i = 1; i < polled.size(); ++i) {
                if (polled[i].revents == 0)
                    continue;
                if (polled[i].fd == m_MountInfo.get()) {
                    m_MountChanges += noticeMountChanges(batch) ? 1 : 0;
                    budget.keep(batch);
                } else {
                    m_Notifier->read(polled[i].fd, batch, budget);
                }
            }
            if (batch.directoriesMoved) { // it may have brought a mount into the roots, or out
                m_MountChanges += noticeMountChanges(batch) ? 1 : 0;
                // Or moved the directory a bind mount shows: a walk then reads what the mount
                // shows at the path it meets first, which may now be the mount's.
                for (const MountPoint& point : m_MountPoints)
                    if (point.tree != point.path)
                        batch.staleTrees.push_back(point.tree);
            }
            held = m_Notifier->heldBytes();
            m_PendingBytes.store(budget.bytes() + held, std::memory_order_relaxed);
            read = readSoFar();
            drainedRound = m_Notifier->drained() ? round : 0;
        }
        batch.normalise();
        batch.collapse(m_BatchLimit, roots);
        const bool outsideOnly = batch.empty();
        if (!outsideOnly)
            m_Sink.applyChanges(batch);
        batch.clear();
        handOn(read, drainedRound);
        m_PendingBytes.store(held, std::memory_order_relaxed);
        if (outsideOnly)
            restWhileOutside(refresh);
    }
}

void ChangeWatcher::handOn(const QueueMark& read, uint64_t drainedRound) {
    {
        std::lock_guard<std::mutex> guard(m_HandedMutex);
        m_HandedOn = read;
        if (drainedRound != 0)
            m_DrainedRound = drainedRound;
    }
    m_Handed.notify_all();
}

// Between two reads everything read has been handed on. A new watch may count as read what it
// will never read (the queue of a file system unmounted since), and nothing else may come to be
// read for a long time: a barrier that counted it is answered here.
void ChangeWatcher::wokenBetweenReads(bool& refresh) {
    uint64_t count;
    while (::read(m_Wake.get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
    refresh = true; // the descriptors may have changed under the ones just polled
    QueueMark read;
    uint64_t drainedRound = 0;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        const uint64_t round = ++m_Rounds;
        read = readSoFar();
        drainedRound = m_Notifier->drained() ? round : 0;
    }
    handOn(read, drainedRound);
}

// A file-system mark reports every change of its file system, and a busy one beside the scope
// would wake the thread for every few events it makes. After a read that held nothing of the
// scope the thread rests a moment, so that such events are read many at a time; a barrier, a
// new watch or a stop wakes it at once.
void ChangeWatcher::restWhileOutside(bool& refresh) {
    constexpr int kRestMilliseconds = 10;
    pollfd wake{m_Wake.get(), POLLIN, 0};
    if (::poll(&wake, 1, kRestMilliseconds) > 0 && (wake.revents & POLLIN) != 0)
        wokenBetweenReads(refresh);
}

} // namespace fsscan
