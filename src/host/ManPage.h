// The man page, from the same tables as `fss help`, so that the two cannot drift apart: the
// build fills the template's markers with the expressions, the filter language, the settings
// and the scanner's configuration keys.
#pragma once

#include <string>

namespace host {

// `templateText` with each line "%%EXPRESSIONS%%", "%%FILTER%%", "%%SETTINGS%%" and "%%SCANNER_KEYS%%"
// replaced by its section body in roff.
std::string renderManPage(const std::string& templateText);

} // namespace host
