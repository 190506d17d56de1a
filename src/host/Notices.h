// What fss says on standard error besides its result: the trace's errors and warnings as short
// "fss: TEXT" lines (unless --quiet), and fss's own warnings about the request.
#pragma once

#include "base/Trace.h"

#include <memory>
#include <mutex>
#include <string>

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

// "fss: TEXT" on standard error for each error and warning record.
class NoticeSink : public TraceSink {
public:
    void write(const TraceRecord& record) override;
};

// One "fss: TEXT" line on standard error, unless notices are off.
void notice(const std::string& text);
void setNoticesEnabled(bool enabled);
bool noticesEnabled();

} // namespace host
