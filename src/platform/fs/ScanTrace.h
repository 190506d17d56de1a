// The scan library writes its diagnostics to its own tracer component.
#pragma once

#include "base/Trace.h"

namespace fsscan {

constexpr int kScanTraceComponent = 6;

inline Tracer* scanTracer() { return Tracer::getInstance(kScanTraceComponent); }

} // namespace fsscan
