// What fss says on standard error besides its result: the trace's errors and warnings as short
// "fss: TEXT" lines (unless --quiet), and fss's own warnings about the request.
#pragma once

#include "base/Trace.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

// Hands on the records up to `maxLevel` only: the tracer's maximum level is shared by every
// sink, so a sink that wants fewer levels than another filters for itself.
class LevelFilterSink : public TraceSink {
public:
    LevelFilterSink(std::shared_ptr<TraceSink> inner, int maxLevel);
    void write(const TraceRecord& record) override;

private:
    std::shared_ptr<TraceSink> m_Inner;
    int m_MaxLevel;
};

// "fss: TEXT" on standard error for each error and warning record, while trace notices are shown
// (not under --quiet, nor when the whole trace goes there already). Either way the records that
// a NoteCapture of the writing thread takes go to it instead.
class NoticeSink : public TraceSink {
public:
    void write(const TraceRecord& record) override;
};
void setTraceNoticesShown(bool shown);

// While it lives, the plug-in's notes about the request that this thread evaluates (a root left
// out, a query that does not parse, a refused setting) are kept here instead of being shown:
// fss says what they mean in its own words, once, and shows the rest with show(). While it is
// the only one, it also keeps the walker's notes on directories it could not open, which come
// from the walker's threads.
class NoteCapture {
public:
    NoteCapture();
    ~NoteCapture();
    NoteCapture(const NoteCapture&) = delete;
    NoteCapture& operator=(const NoteCapture&) = delete;

    std::vector<std::wstring> notes() const;
    // Shows each kept note that is not in `explained`, once, as the sink would have.
    void show(const std::vector<std::wstring>& explained) const;

    // Whether the sink hands `text` to the capture of the writing thread (and there is one).
    static bool take(const std::wstring& text);

private:
    void keep(const std::wstring& text);

    mutable std::mutex m_Mutex;
    std::vector<std::wstring> m_Notes; // under m_Mutex
    NoteCapture* m_Outer;
};

// One "fss: TEXT" line on standard error, unless notices are off.
void notice(const std::string& text);
void setNoticesEnabled(bool enabled);
// One "fss: TEXT" line on standard error, also under --quiet: a reason why the run fails.
void report(const std::string& text);
bool noticesEnabled();

} // namespace host
