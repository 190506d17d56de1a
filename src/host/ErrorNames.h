// Names of the codes that an expression answers, for messages and for the "error" field of JSON
// output. The plug-in keeps its constants private, so the host carries its own copy of the table.
#pragma once

namespace host {

// The name of the code; "UNKNOWN_ERROR" for a code outside the table.
const char* errorName(long code);

} // namespace host
