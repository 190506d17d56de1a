// The batch mode: one JSON request per input line, one JSON answer per line, in input order.
#pragma once

#include "PluginSession.h"

#include <cstdio>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace host {

struct BatchOutcome {
    bool anyBadInput = false;
    int writeError = 0; // errno of the first failed write; the batch stops there
};

// Answers every line of `input` on `output`, each answer written and flushed as soon as it and
// all before it are ready, so that fss can serve as a co-process. On more than one thread the
// input is read ahead by a bounded window only. Blank lines get no answer but keep their number.
BatchOutcome runBatch(std::istream& input, std::FILE* output, const PluginSession& session, unsigned threads);

// The answer to one input line: a text to write as it is (bad input), or an evaluation that is
// encoded as it is written, so that a large result never lies in memory twice.
struct LineAnswer {
    std::string text;
    std::string id;
    std::wstring expression;
    std::unique_ptr<Answer> evaluated;
    std::vector<std::string> warnings; // beside the evaluation
    bool badInput = true;              // the line was not a request that the plug-in could evaluate
};

// The answer to one input line (numbered from 1).
LineAnswer answerLine(const PluginSession& session, const std::string& line, size_t lineNumber);
// The answer and its newline, flushed. 0, or the errno of the failed write.
int writeAnswer(std::FILE* output, const LineAnswer& answer);

} // namespace host
