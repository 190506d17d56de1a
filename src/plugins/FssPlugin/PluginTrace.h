// Trace and assertion conventions of the plug-in.
//
//     Trace trace(FssPlugin::tracer(), L"Owner::operation()");
//     FSS_TRACE(trace, TRACE_ERROR) << "text " << value << FSS_END;
#pragma once

#include "base/Assert.h"
#include "base/Trace.h"

namespace FssPlugin {

constexpr int TRACE_COMPONENT = 5;

inline Tracer* tracer() { return Tracer::getInstance(TRACE_COMPONENT); }

} // namespace FssPlugin

#define FSS_TRACE(trace, level) (trace).setLevel(level).pos(__FILE__, __LINE__)
#define FSS_END Trace::Modifier(0)

// `file` names the source file as "src/plugins/FssPlugin/Class".
#define FSS_ASSERT(expression, file) BASE_ASSERT(expression, file)
