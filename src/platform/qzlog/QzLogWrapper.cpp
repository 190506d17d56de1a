#include "qzlog/QzLogWrapper.h"

#include "base/Trace.h"

namespace {

void mark(const char* kind, int line, const char* file, const char* operation, const char* label) {
    // Marks come per link read: without a sink for them they cost one look at the level.
    static Tracer* const tracer = Tracer::getInstance(QzLogWrapper::TRACE_COMPONENT);
    if (!tracer->enabled(TRACE_PROGRESS))
        return;
    Trace trace(tracer, operation);
    trace.setLevel(TRACE_PROGRESS).pos(file, line) << kind << " " << label << Trace::Modifier(0);
}

} // namespace

QzLogWrapper::~QzLogWrapper() = default;

void QzLogWrapper::traceMidEntry(int line, char* file, char* operation, char* label, ...) {
    mark("entry", line, file, operation, label);
}

void QzLogWrapper::traceMidExit(int line, char* file, char* operation, char* label, ...) {
    mark("exit", line, file, operation, label);
}

QzLogWrapper* getQzLogSw() {
    static QzLogWrapper wrapper;
    return &wrapper;
}
