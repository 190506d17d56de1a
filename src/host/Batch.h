// The batch mode: one JSON request per input line, one JSON answer per line, in input order.
#pragma once

#include "PluginSession.h"

#include <cstdio>
#include <istream>

namespace host {

// Answers every line of `input` on `output`. With one thread each answer is written as soon as
// its line is read; with more the input is read whole and answers still come out in order.
// False when some line was bad input.
bool runBatch(std::istream& input, std::FILE* output, const PluginSession& session, unsigned threads);

// The answer to one input line (numbered from 1), without the newline; `badInput` tells whether
// the line was not a request that the plug-in could evaluate.
std::string answerLine(const PluginSession& session, const std::string& line, size_t lineNumber,
                       bool& badInput);

} // namespace host
