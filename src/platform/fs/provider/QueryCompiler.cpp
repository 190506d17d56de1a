/*
 * Parses the query text with a decoder for the current locale, and turns a parse failure into one
 * error trace and a false return.
 */
#include "provider/QueryCompiler.h"

#include "ScanTrace.h"
#include "query/QueryParser.h"

namespace fsscan {

bool compileQuery(const FsQuery& query, CompiledQuery& compiled) {
    ParseError error;
    if (parseQuery(query.getQuery(), CharacterDecoder::forCurrentLocale(), compiled, error))
        return true;
    // The trace object is built only after a failure, so a good query never pays for it.
    Trace trace(scanTracer(), L"fsscan::compileQuery()");
    trace.setLevel(TRACE_ERROR).pos(__FILE__, __LINE__)
        << "Query text does not parse at position " << static_cast<unsigned long>(error.position)
        << ": expected " << error.expected.c_str() << " in [" << query.getQuery() << "]"
        << Trace::Modifier(0);
    return false;
}

} // namespace fsscan
