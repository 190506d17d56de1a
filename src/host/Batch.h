// The batch mode: one JSON request per input line, one JSON answer per line, in input order.
#pragma once

#include "PluginSession.h"

#include <cstdio>
#include <istream>
#include <string>

namespace host {

struct BatchOutcome {
    bool anyBadInput = false;
    int writeError = 0; // errno of the first failed write; the batch stops there
};

// Answers every line of `input` on `output`, each answer written and flushed as soon as it and
// all before it are ready, so that fss can serve as a co-process. On more than one thread the
// input is read ahead by a bounded window only. Blank lines get no answer but keep their number.
BatchOutcome runBatch(std::istream& input, std::FILE* output, const PluginSession& session, unsigned threads);

// The answer to one input line (numbered from 1), without the newline; `badInput` tells whether
// the line was not a request that the plug-in could evaluate.
std::string answerLine(const PluginSession& session, const std::string& line, size_t lineNumber,
                       bool& badInput);

} // namespace host
