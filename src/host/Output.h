// Plain (non-JSON) output of fss.
#pragma once

#include "PluginSession.h"

#include <cstdio>
#include <string>
#include <vector>

namespace host {

// Output is gathered into a buffer and written in pieces of about this many bytes.
constexpr size_t kOutputChunk = size_t(1) << 20;
// Characters of one text converted at a time: a large text never lies in memory twice, once
// wide and once in its output bytes.
constexpr size_t kTextSlice = size_t(1) << 16;

// Writes `bytes` and empties it, keeping its room for the next piece. 0, or the errno of the
// failed write.
int writeBytes(std::FILE* output, std::string& bytes);

// A scalar as one line; a vector as one entry per line. With `nulSeparated` each ends with NUL
// instead of a newline. 0, or the errno of the failed write, after which nothing more is written.
int writePlainResult(std::FILE* output, const Evaluation& evaluation, bool nulSeparated);

// "NAME VERSION" on the first line, then one expression name per line.
void writeInfo(std::FILE* output, const std::wstring& name, const std::string& version,
               const std::vector<std::wstring>& expressions);

} // namespace host
