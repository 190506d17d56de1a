/*
 * Holds the help tables of the filter language and traces a parser's complaint about a combined
 * query back to the filter inside it. The tables feed the terminal help written here and, through
 * the accessors, other renderers. The tracing relies on the wording of the note alone: it takes
 * the position, the expected item and the query apart, checks that the query ends with the given
 * filter, and turns the position into one within that filter. The caller's error is filled only
 * once every check has passed.
 */
#include "FilterLanguage.h"

#include "TextEncoding.h"

#include <algorithm>
#include <cstring>
#include <cwchar>

namespace host {

namespace {

// Must match the start of the note character for character; with other wording locateFilterError
// returns false.
const wchar_t* const kParseNote = L"Query text does not parse at position ";

// Characters of the filter shown on each side of the one where it stops.
constexpr size_t kExcerptSide = 30;

// The texts begin in lower case and carry no final full stop, because the man page capitalises
// them and adds one.
const std::vector<HelpItem> kItems = {
    {"[FILENAME], [PATH]",
     "the file's name, and the directory that holds it, ending with \"/\" (/etc/ for /etc/hosts)"},
    {"[SIZE]", "the size in bytes"},
    {"[INODE]", "the inode number (its low 32 bits)"},
    {"[MTIME], [ATIME], [CTIME]",
     "the modify, access and create time (birth where the file system keeps it, else the status "
     "change), in seconds since the epoch"},
    {"== !=", "with a text field: matches, or does not match, a glob in double quotes (\"*.conf\"), or "
              "any of a list of them ({\"*.c\",\"*.h\"}); letter case counts"},
    {"< <= > >=", "with a number field: compares with a whole number, written in digits (no unit: 100M is "
                  "100000000); with a text field: compares the bytes"},
    {"&& || ! ( )", "and, or, not, grouping; && binds closer than ||"},
    {"\"...\"", "inside a quoted text, \\\" is a double quote and \\\\ a backslash"},
};

// The help prints each term between single quotes in a shell command, so a term must not hold a
// single quote itself.
const std::vector<HelpItem> kExamples = {
    {"[SIZE] > 1048576", "files of more than 1 MiB"},
    {"[MTIME] >= 1700000000 && [SIZE] == 0", "empty files changed since November 2023"},
    {"[PATH] == \"/etc/*\"", "files below /etc (the directory ends with /)"},
    {"!([FILENAME] == {\"*.bak\",\"*~\"})", "no backup files"},
};

// Each control character becomes exactly one space, so the caret's offset still fits and a newline
// cannot split the excerpt.
std::wstring printable(std::wstring text) {
    for (auto& c : text)
        if (c < L' ')
            c = L' ';
    return text;
}

} // namespace

const char* filterIntroduction() {
    return "FindFilePathEx's filter (the filter property, else the filter setting) keeps the files\n"
           "found whose fields meet a condition. A condition compares a field with a value:";
}

const std::vector<HelpItem>& filterItems() { return kItems; }

const std::vector<HelpItem>& filterExamples() { return kExamples; }

void writeFilterHelp(std::FILE* output) {
    std::fprintf(output, "%s\n\n", filterIntroduction());
    // The longest term sets the column: the three time fields take 25 characters, so the texts
    // start after 2 + 25 + 2 columns.
    size_t width = 0;
    for (const auto& item : kItems)
        width = std::max(width, std::strlen(item.term));
    for (const auto& item : kItems)
        std::fprintf(output, "  %-*s  %s\n", static_cast<int>(width), item.term, item.text);
    std::fputs("\nExamples:\n", output);
    for (const auto& example : kExamples)
        std::fprintf(output, "  fss FindFilePathEx names='*' includeDirectories=/etc filter='%s'\n      %s\n",
                     example.term, example.text);
}

bool locateFilterError(const std::wstring& note, const std::wstring& filter, const std::string& origin,
                       FilterError& error) {
    if (note.compare(0, std::wcslen(kParseNote), kParseNote) != 0)
        return false;
    const wchar_t* cursor = note.c_str() + std::wcslen(kParseNote);
    wchar_t* end = nullptr;
    const unsigned long position = std::wcstoul(cursor, &end, 10);
    const std::wstring afterPosition = end;
    const std::wstring expectedMark = L": expected ";
    // The first match is taken, so the same characters inside the query or the filter do not move
    // the split.
    const size_t queryStart = afterPosition.find(L" in [");
    // The mark is tested first, so back() is not reached on an empty string.
    if (afterPosition.compare(0, expectedMark.size(), expectedMark) != 0 ||
        queryStart == std::wstring::npos || afterPosition.back() != L']')
        return false;
    const std::wstring expected = afterPosition.substr(expectedMark.size(), queryStart - expectedMark.size());
    const std::wstring query = afterPosition.substr(queryStart + 5, afterPosition.size() - queryStart - 6);
    // The plug-in sends the filter last, as "... && (FILTER)".
    const std::wstring tail = L" && (" + filter + L")";
    if (query.size() < tail.size() || query.compare(query.size() - tail.size(), tail.size(), tail) != 0)
        return false;
    // Index of the filter's first character: in "a && (b = 1)", 12 characters with a filter of 5,
    // it is 12 - 5 - 1 = 6. Position 8 then gives at = 2, reported as character 3. A position
    // below 6 lies in the conditions before the filter, which the user did not write there.
    const size_t filterStart = query.size() - filter.size() - 1;
    if (position < filterStart)
        return false;
    // A position beyond the filter is clamped to its end, which puts the caret just after the last
    // character.
    const size_t at = std::min<size_t>(position - filterStart, filter.size());
    error.summary = origin + " does not parse at character " + std::to_string(at + 1) + ": expected " +
                    toOutputBytes(expected);
    // For at = 50 in a filter of 100 characters the excerpt spans indexes 20 to 79 with dots on
    // both sides, and the caret stands 3 + 30 places in, besides the margin.
    const size_t from = at > kExcerptSide ? at - kExcerptSide : 0;
    const size_t to = std::min(filter.size(), at + kExcerptSide);
    const std::wstring before = (from > 0 ? L"..." : L"") + printable(filter.substr(from, at - from));
    const std::wstring after = printable(filter.substr(at, to - at)) + (to < filter.size() ? L"..." : L"");
    error.excerpt = {"  " + toOutputBytes(before + after), "  " + std::string(before.size(), ' ') + "^"};
    return true;
}

} // namespace host
