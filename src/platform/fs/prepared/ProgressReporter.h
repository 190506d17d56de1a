// Reports a walk's counters to the process's progress listener, if there is one, for as long
// as the reporter lives.
#pragma once

#include "fs/FsProgress.h"
#include "walk/Walker.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace fsscan {

class ProgressReporter {
public:
    explicit ProgressReporter(const WalkCounters& counters);
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;
    // Sends the final report.
    ~ProgressReporter();

private:
    void run();
    FsProgress snapshot(bool finished) const;

    const WalkCounters& m_Counters;
    std::shared_ptr<FsProgressListener> m_Listener;
    std::chrono::milliseconds m_Interval{100};
    std::chrono::steady_clock::time_point m_Start;
    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    bool m_Stopping = false;
    std::thread m_Thread;
};

} // namespace fsscan
