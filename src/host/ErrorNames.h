// Names of the codes that an expression answers, for messages and for the "error" field of JSON
// output, taken from the plug-in's constants header so that the two cannot drift apart.
#pragma once

namespace host {

// The name of the code; "UNKNOWN_ERROR" for a code outside the table.
const char* errorName(long code);

} // namespace host
