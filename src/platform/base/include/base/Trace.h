// Diagnostics. A Tracer belongs to one component; a Trace is a scope on it that builds one
// message at a time:
//
//     Trace trace(Tracer::getInstance(5), L"Owner::operation()");
//     trace.setLevel(1).pos(__FILE__, __LINE__) << "text " << value << Trace::Modifier(0);
//
// Messages go to the sinks that the host (or a test) attaches, filtered by a maximum level.
// With no sink attached a message costs a level test and nothing else.
#pragma once

#include "base/Export.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

enum TraceLevel { TRACE_ERROR = 1, TRACE_WARNING = 2, TRACE_PROGRESS = 3 };

struct BASE_API TraceRecord {
    int component = 0;
    int level = 0;
    std::wstring scope;
    std::string file;
    int line = 0;
    std::wstring text;
};

class BASE_API TraceSink {
public:
    virtual ~TraceSink();
    virtual void write(const TraceRecord& record) = 0;
};

// Keeps every record; for tests.
class BASE_API MemoryTraceSink : public TraceSink {
public:
    ~MemoryTraceSink() override;
    void write(const TraceRecord& record) override;
    std::vector<TraceRecord> records() const;
    void clear();

private:
    mutable std::mutex m_Mutex;
    std::vector<TraceRecord> m_Records;
};

// One line per record: "LEVEL component scope: text (file:line)"; undecodable bytes go out as
// they came in.
class BASE_API StreamTraceSink : public TraceSink {
public:
    // Takes ownership of the stream when `owned` is true.
    StreamTraceSink(std::FILE* stream, bool owned);
    ~StreamTraceSink() override;
    void write(const TraceRecord& record) override;

private:
    std::mutex m_Mutex;
    std::FILE* m_Stream;
    bool m_Owned;
};

class BASE_API Tracer {
public:
    static Tracer* getInstance(int component);

    // Process-wide output settings, shared by every component.
    static void addSink(std::shared_ptr<TraceSink> sink);
    static void removeSink(const std::shared_ptr<TraceSink>& sink);
    static void setMaxLevel(int level);
    static int maxLevel();

    int component() const { return m_Component; }
    bool enabled(int level) const;
    void emit(const TraceRecord& record) const;

private:
    explicit Tracer(int component) : m_Component(component) {}
    int m_Component;
};

class BASE_API Trace {
public:
    enum Modifier { End = 0 };

    explicit Trace(Tracer* tracer);
    Trace(Tracer* tracer, const char* scope);
    Trace(Tracer* tracer, const wchar_t* scope);
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    Trace& setLevel(int level);
    Trace& pos(const char* file, int line);

    Trace& operator<<(const char* text);
    Trace& operator<<(const wchar_t* text);
    Trace& operator<<(const std::wstring& text);
    Trace& operator<<(wchar_t c);
    Trace& operator<<(long value);
    Trace& operator<<(unsigned long value);
    Trace& operator<<(int value) { return *this << static_cast<long>(value); }
    Trace& operator<<(unsigned value) { return *this << static_cast<unsigned long>(value); }
    // Ends the message and hands it to the sinks.
    Trace& operator<<(Modifier modifier);

private:
    Tracer* m_Tracer;
    std::wstring m_Scope;
    bool m_Active = false;
    TraceRecord m_Record;
};
