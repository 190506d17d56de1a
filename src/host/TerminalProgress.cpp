/*
 * Draws scan progress as a single line on standard error that overwrites itself. Starting hands
 * FsProgressMonitor a listener and a refresh interval; each report the listener then gets either
 * redraws the line or, once the walk has finished, erases it. A flag kept under the listener's
 * mutex remembers whether there is a line to erase.
 */
#include "TerminalProgress.h"

#include "fs/FsProgress.h"

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <mutex>

namespace host {

namespace {

// Short walks finish before anyone would read the line, so nothing is drawn before this.
constexpr uint64_t kShowAfterMilliseconds = 500;
constexpr unsigned kRefreshMilliseconds = 100;

class TerminalLine : public FsProgressListener {
public:
    void onProgress(const FsProgress& progress) override {
        std::lock_guard<std::mutex> guard(m_Mutex);
        if (progress.finished) {
            // A walk that ended before the threshold drew nothing, so no escape codes are sent for
            // it.
            if (m_Shown)
                std::fputs("\r\033[K", stderr);
            m_Shown = false;
        } else if (progress.elapsedMilliseconds >= kShowAfterMilliseconds) {
            // ESC[K wipes what a longer earlier line left behind. Tenths are cut, not rounded:
            // 12345 ms gives 12345 / 1000 = 12 and 345 / 100 = 3, so "12.3 s".
            std::fprintf(stderr, "\rfss: scanning: %llu directories, %llu entries, %llu.%llu s\033[K",
                         static_cast<unsigned long long>(progress.directories),
                         static_cast<unsigned long long>(progress.entries),
                         static_cast<unsigned long long>(progress.elapsedMilliseconds / 1000),
                         static_cast<unsigned long long>(progress.elapsedMilliseconds % 1000 / 100));
            m_Shown = true;
        }
        std::fflush(stderr);
    }

private:
    std::mutex m_Mutex;
    bool m_Shown = false;
};

} // namespace

void startTerminalProgress() {
    if (::isatty(STDERR_FILENO) == 1)
        FsProgressMonitor::setListener(std::make_shared<TerminalLine>(), kRefreshMilliseconds);
}

void stopTerminalProgress() { FsProgressMonitor::clearListener(); }

} // namespace host
