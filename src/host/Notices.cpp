#include "Notices.h"

#include "TextEncoding.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace host {

namespace {

std::atomic<bool> g_NoticesEnabled{true};

// One writer at a time, so that lines from several threads do not interleave.
std::mutex& stderrMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

LevelFilterSink::LevelFilterSink(std::shared_ptr<TraceSink> inner, int maxLevel)
    : m_Inner(std::move(inner)), m_MaxLevel(maxLevel) {}

void LevelFilterSink::write(const TraceRecord& record) {
    if (record.level <= m_MaxLevel)
        m_Inner->write(record);
}

void NoticeSink::write(const TraceRecord& record) {
    if (record.level <= TRACE_WARNING)
        notice(toOutputBytes(record.text));
}

void notice(const std::string& text) {
    if (!noticesEnabled())
        return;
    // On a terminal the progress line may be showing; the notice takes its place, and the next
    // refresh draws it again below.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::lock_guard<std::mutex> guard(stderrMutex());
    std::fprintf(stderr, "%sfss: %s\n", terminal ? "\r\033[K" : "", text.c_str());
    std::fflush(stderr);
}

void setNoticesEnabled(bool enabled) { g_NoticesEnabled = enabled; }

bool noticesEnabled() { return g_NoticesEnabled; }

} // namespace host
