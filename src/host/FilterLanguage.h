// The filter language of FindFilePathEx as a user writes it: its description (fss help filter,
// the man page) and where a filter that does not parse stops, in the user's own text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace host {

struct HelpItem {
    const char* term;
    const char* text;
};

const char* filterIntroduction();
const std::vector<HelpItem>& filterItems();
const std::vector<HelpItem>& filterExamples(); // term: the filter; text: what it keeps
void writeFilterHelp(std::FILE* output);

struct FilterError {
    std::string summary;              // "filter does not parse at character N: expected X"
    std::vector<std::string> excerpt; // the text around that character, and a caret under it
};

// From the scan library's note on a query that does not parse, where `filter` (what the user
// gave, as `origin` names it) stops; false when the note is not about that filter.
bool locateFilterError(const std::wstring& note, const std::wstring& filter, const std::string& origin,
                       FilterError& error);

} // namespace host
