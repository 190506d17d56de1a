// What fss tells about one evaluated request beside its result, in words that name what the
// user typed: a root or include directory named that could not be searched (missing, not a
// directory, unreadable, a file system left out), a file that could not be read, a filter that
// does not parse, a required property left out. Each such problem makes the run fail.
#pragma once

#include "Notices.h"
#include "Options.h"

#include <string>
#include <vector>

namespace host {

struct Problem {
    std::string summary;             // "EXPRESSION: ...", one line
    std::vector<std::string> detail; // lines shown below it on standard error
};

// `warned`: fss has warned about the request's properties already. `notes` are what the plug-in
// said while it evaluated; `explained` receives the notes that fss has told in its own words, so
// that they are not shown twice.
std::vector<Problem> requestProblems(const std::wstring& expression,
                                     const std::vector<NamedValue>& properties, long code, bool warned,
                                     const std::vector<std::wstring>& notes,
                                     std::vector<std::wstring>& explained);

} // namespace host
