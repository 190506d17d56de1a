/*
 * Calls the installed listener at a fixed interval from a thread of its own, then once more at the
 * end. The listener and interval are process-wide, guarded by listenerMutex; the constructor
 * copies both, so a later setListener or clearListener does not reach a reporter that already
 * exists. Without a listener no thread is started and nothing is reported.
 */
#include "prepared/ProgressReporter.h"

namespace {

std::mutex listenerMutex;
std::shared_ptr<FsProgressListener> installedListener;
unsigned installedInterval = 100;

} // namespace

FsProgressListener::~FsProgressListener() = default;

void FsProgressMonitor::setListener(std::shared_ptr<FsProgressListener> listener,
                                    unsigned intervalMilliseconds) {
    std::lock_guard<std::mutex> guard(listenerMutex);
    installedListener = std::move(listener);
    installedInterval = intervalMilliseconds == 0 ? 1 : intervalMilliseconds;
}

void FsProgressMonitor::clearListener() { setListener(nullptr); }

namespace fsscan {

ProgressReporter::ProgressReporter(const WalkCounters& counters)
    : m_Counters(counters), m_Start(std::chrono::steady_clock::now()) {
    {
        std::lock_guard<std::mutex> guard(listenerMutex);
        m_Listener = installedListener;
        m_Interval = std::chrono::milliseconds(installedInterval);
    }
    if (m_Listener)
        m_Thread = std::thread([this] { run(); });
}

ProgressReporter::~ProgressReporter() {
    if (!m_Listener)
        return;
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Stopping = true;
    }
    m_Wake.notify_all();
    // Joined before the final report, so that no periodic report of this reporter follows or
    // overlaps the finished one.
    m_Thread.join();
    m_Listener->onProgress(snapshot(true));
}

void ProgressReporter::run() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    // The wait gives up m_Mutex but onProgress runs with it held, so the destructor cannot set
    // m_Stopping until a running call returns.
    while (!m_Wake.wait_for(lock, m_Interval, [this] { return m_Stopping; }))
        m_Listener->onProgress(snapshot(false));
}

FsProgress ProgressReporter::snapshot(bool finished) const {
    FsProgress progress;
    progress.entries = m_Counters.entries.load(std::memory_order_relaxed);
    progress.directories = m_Counters.directories.load(std::memory_order_relaxed);
    progress.elapsedMilliseconds = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_Start)
            .count());
    progress.finished = finished;
    return progress;
}

} // namespace fsscan
