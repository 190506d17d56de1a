/*
 * Turns a query into its compiled form and writes two kinds of trace about it: an error when the
 * text does not parse, and a line describing a query as received. The helpers write into the
 * caller's trace object, so the pieces become one message, which the caller ends with Modifier(0).
 */
#include "prepared/QueryCompiler.h"

#include "ScanTrace.h"
#include "query/QueryParser.h"

namespace fsscan {

namespace {

// Two paths give "; include /a (recursive), /b (not recursive)"; an empty list gives "; include
// none".
void tracePaths(Trace& trace, const char* label, const std::vector<FsQueryPath>& paths) {
    trace << label;
    if (paths.empty())
        trace << " none";
    for (size_t i = 0; i < paths.size(); ++i)
        trace << (i == 0 ? " " : ", ") << paths[i].path
              << (paths[i].recursive ? " (recursive)" : " (not recursive)");
}

void traceNames(Trace& trace, const char* label, const std::vector<std::wstring>& names) {
    trace << label;
    if (names.empty())
        trace << " none";
    for (size_t i = 0; i < names.size(); ++i)
        trace << (i == 0 ? " " : ", ") << names[i];
}

} // namespace

bool compileQuery(const FsQuery& query, CompiledQuery& compiled) {
    ParseError error;
    // The caller's narrowing goes after the text, so a position in the text stays where it is.
    std::wstring text = query.getQuery();
    // Text "x" with narrowing "y" is parsed as "x && (y)"; the parentheses keep an operator inside
    // the narrowing from joining with the text before it. The error trace shows the text alone, so
    // a position past its end lies in the narrowing.
    if (!query.narrowing().empty())
        text.append(L" && (").append(query.narrowing()).push_back(L')');
    if (parseQuery(text.c_str(), CharacterDecoder::forCurrentLocale(), compiled, error))
        return true;
    Trace trace(scanTracer(), L"fsscan::compileQuery()");
    trace.setLevel(TRACE_ERROR).pos(__FILE__, __LINE__)
        << "Query text does not parse at position " << static_cast<unsigned long>(error.position)
        << ": expected " << error.expected.c_str() << " in [" << query.getQuery() << "]"
        << Trace::Modifier(0);
    return false;
}

void traceReceivedQuery(const FsQuery& query, int maxDataAge, int maxQueryTime) {
    // Tested first, so that the path and name lists are not gone through when this level is off.
    if (!scanTracer()->enabled(TRACE_PROGRESS))
        return;
    Trace trace(scanTracer(), L"fsscan::traceReceivedQuery()");
    trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__) << "Query received: " << query.getQuery();
    tracePaths(trace, "; include", query.includePaths());
    tracePaths(trace, "; exclude", query.excludePaths());
    traceNames(trace, "; include file systems", query.includeFileSystems());
    traceNames(trace, "; exclude file systems", query.excludeFileSystems());
    trace << "; assumeAutoFS " << static_cast<int>(query.assumeAutoFSDriveType()) << "; maxDataAge "
          << maxDataAge << " s; maxQueryTime " << maxQueryTime << " ms" << Trace::Modifier(0);
}

} // namespace fsscan
