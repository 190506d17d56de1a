#include "ErrorBoundary.h"

#include "PluginTrace.h"

namespace FssPlugin {

void traceFailure(const wchar_t* operation, bool outOfMemory, const char* cause) noexcept {
    // The message needs a little memory itself; without it the code alone must do.
    try {
        Trace trace(tracer(), operation);
        FSS_TRACE(trace, TRACE_ERROR);
        if (outOfMemory)
            trace << "Not enough memory to answer";
        else if (cause != nullptr)
            trace << "Stopped by an error: " << cause;
        else
            trace << "Stopped by an error of unknown kind";
        trace << FSS_END;
    } catch (...) {
    }
}

} // namespace FssPlugin
