/*
 * Builds trace messages and delivers them to the attached sinks. Trace::setLevel asks the Tracer
 * whether the level is wanted and, if so, starts a fresh record; pos and the text operators fill
 * it, and the Modifier operator passes it to Tracer::emit. Until setLevel has accepted a level,
 * all of these do nothing. Sinks and the maximum level live in one process-wide TraceOutput, while
 * a Tracer holds just its component number.
 */
#include "base/Trace.h"

#include "base/LosslessText.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace {

struct TraceOutput {
    std::mutex mutex;
    std::vector<std::shared_ptr<TraceSink>> sinks;
    // Higher numbers are less severe, so 3 lets errors, warnings and progress through.
    std::atomic<int> maxLevel{3};
    // Zero while no sink is attached, so that disabled tracing costs one load.
    std::atomic<int> sinkCount{0};
};

TraceOutput& output() {
    static TraceOutput* instance = new TraceOutput; // never destroyed: used until exit
    return *instance;
}

} // namespace

TraceSink::~TraceSink() = default;

MemoryTraceSink::~MemoryTraceSink() = default;

void MemoryTraceSink::write(const TraceRecord& record) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Records.push_back(record);
}

std::vector<TraceRecord> MemoryTraceSink::records() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Records;
}

void MemoryTraceSink::clear() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Records.clear();
}

StreamTraceSink::StreamTraceSink(std::FILE* stream, bool owned) : m_Stream(stream), m_Owned(owned) {}

StreamTraceSink::~StreamTraceSink() {
    if (m_Owned && m_Stream != nullptr)
        std::fclose(m_Stream);
}

void StreamTraceSink::write(const TraceRecord& record) {
    static const char* const levelNames[] = {"?", "ERROR", "WARNING", "INFO"};
    // The range test keeps the index inside the table; other levels print as "?".
    const char* levelName = record.level >= 1 && record.level <= 3 ? levelNames[record.level] : "?";
    // Text is converted before the lock is taken, so the mutex covers only the output. What the
    // locale cannot represent becomes "?".
    const std::string scope = base::wideToBytes(record.scope).value_or("?");
    const std::string text = base::wideToBytes(record.text).value_or("?");
    std::lock_guard<std::mutex> guard(m_Mutex);
    std::fprintf(m_Stream, "%s [%d] %s: %s (%s:%d)\n", levelName, record.component, scope.c_str(),
                 text.c_str(), record.file.c_str(), record.line);
    // Flushed per record, so that lines already written survive a crash of the process.
    std::fflush(m_Stream);
}

Tracer* Tracer::getInstance(int component) {
    static std::mutex registryMutex;
    static auto* registry = new std::map<int, Tracer*>;
    std::lock_guard<std::mutex> guard(registryMutex);
    // operator[] inserts a null pointer for a new component, which is then filled through the
    // reference. Tracers are not deleted, so callers may keep the pointer.
    Tracer*& tracer = (*registry)[component];
    if (tracer == nullptr)
        tracer = new Tracer(component);
    return tracer;
}

void Tracer::addSink(std::shared_ptr<TraceSink> sink) {
    auto& out = output();
    std::lock_guard<std::mutex> guard(out.mutex);
    out.sinks.push_back(std::move(sink));
    // Updated under the mutex so that the count matches the list; enabled() reads it without
    // locking.
    out.sinkCount.store(static_cast<int>(out.sinks.size()));
}

void Tracer::removeSink(const std::shared_ptr<TraceSink>& sink) {
    auto& out = output();
    std::lock_guard<std::mutex> guard(out.mutex);
    // Removes every entry equal to this sink, so one call undoes repeated additions.
    out.sinks.erase(std::remove(out.sinks.begin(), out.sinks.end(), sink), out.sinks.end());
    out.sinkCount.store(static_cast<int>(out.sinks.size()));
}

void Tracer::setMaxLevel(int level) { output().maxLevel.store(level); }

int Tracer::maxLevel() { return output().maxLevel.load(); }

bool Tracer::enabled(int level) const {
    const auto& out = output();
    // The relaxed load may briefly miss a sink just attached; emit reads the list itself under the
    // mutex.
    return out.sinkCount.load(std::memory_order_relaxed) > 0 && level <= out.maxLevel.load();
}

void Tracer::emit(const TraceRecord& record) const {
    auto& out = output();
    std::vector<std::shared_ptr<TraceSink>> sinks;
    {
        std::lock_guard<std::mutex> guard(out.mutex);
        // The list is copied so that write runs without the lock: a slow sink does not block
        // others here, and a sink may add or remove sinks. The shared pointers keep each sink
        // alive meanwhile, but one just removed can still receive this record.
        sinks = out.sinks;
    }
    for (const auto& sink : sinks)
        sink->write(record);
}

Trace::Trace(Tracer* tracer) : m_Tracer(tracer) {}

Trace::Trace(Tracer* tracer, const char* scope) : m_Tracer(tracer) {
    if (scope != nullptr)
        m_Scope = base::bytesToWide(scope);
}

Trace::Trace(Tracer* tracer, const wchar_t* scope) : m_Tracer(tracer) {
    if (scope != nullptr)
        m_Scope = scope;
}

Trace& Trace::setLevel(int level) {
    // Decided once per message: a later change of the maximum level does not affect one already
    // begun.
    m_Active = m_Tracer != nullptr && m_Tracer->enabled(level);
    if (m_Active) {
        // Drops whatever an unfinished message left behind.
        m_Record = TraceRecord{};
        m_Record.component = m_Tracer->component();
        m_Record.level = level;
        m_Record.scope = m_Scope;
    }
    return *this;
}

Trace& Trace::pos(const char* file, int line) {
    if (m_Active) {
        m_Record.file = file != nullptr ? file : "";
        m_Record.line = line;
    }
    return *this;
}

Trace& Trace::operator<<(const char* text) {
    if (m_Active && text != nullptr)
        base::appendBytesAsWide(text, m_Record.text);
    return *this;
}

Trace& Trace::operator<<(const wchar_t* text) {
    if (m_Active && text != nullptr)
        m_Record.text += text;
    return *this;
}

Trace& Trace::operator<<(const std::wstring& text) {
    if (m_Active)
        m_Record.text += text;
    return *this;
}

Trace& Trace::operator<<(wchar_t c) {
    if (m_Active)
        m_Record.text.push_back(c);
    return *this;
}

Trace& Trace::operator<<(long value) {
    if (m_Active)
        m_Record.text += std::to_wstring(value);
    return *this;
}

Trace& Trace::operator<<(unsigned long value) {
    if (m_Active)
        m_Record.text += std::to_wstring(value);
    return *this;
}

Trace& Trace::operator<<(Modifier) {
    if (m_Active) {
        m_Tracer->emit(m_Record);
        // Ends the message, so further text is ignored until the next setLevel, and a second
        // Modifier does not emit it again.
        m_Active = false;
    }
    return *this;
}
