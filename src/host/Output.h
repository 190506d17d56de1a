// Plain (non-JSON) output of fss.
#pragma once

#include "PluginSession.h"

#include <cstdio>
#include <string>
#include <vector>

namespace host {

// A scalar as one line; a vector as one entry per line. With `nulSeparated` each ends with NUL
// instead of a newline.
void writePlainResult(std::FILE* output, const Evaluation& evaluation, bool nulSeparated);

// "NAME VERSION" on the first line, then one expression name per line.
void writeInfo(std::FILE* output, const std::wstring& name, const std::string& version,
               const std::vector<std::wstring>& expressions);

} // namespace host
