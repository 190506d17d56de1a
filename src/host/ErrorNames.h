// Names of the codes that an expression answers, for messages and for the "error" field of JSON
// output, taken from the plug-in's constants header so that the two cannot drift apart.
#pragma once

#include "Options.h"

#include <string>
#include <vector>

namespace host {

// The name of the code; "UNKNOWN_ERROR" for a code outside the table.
const char* errorName(long code);

// A reason to show beside the code, where the host can find one the plug-in does not give: for a
// file that could not be opened, what opening its `path` answers here ("cannot open PATH:
// REASON"). Empty otherwise.
std::string codeReason(long code, const std::vector<NamedValue>& properties);

} // namespace host
