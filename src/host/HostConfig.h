// The host configuration file: an INI file whose section [FSScanner] holds the plug-in's settings.
#pragma once

#include "Options.h"

#include <string>
#include <vector>

namespace host {

// Appends the settings of every [FSScanner] section, in file order. Other sections are left to
// other plug-ins. False, with "FILE:LINE: reason" messages in `errors`, for an unreadable or
// malformed file. A setting that the plug-in would refuse or read as its default is kept, with
// a "FILE:LINE: reason" text in `warnings`.
bool readHostConfig(const std::string& path, std::vector<NamedValue>& settings,
                    std::vector<std::string>& errors, std::vector<std::string>& warnings);

} // namespace host
