/*
 * Puts what went wrong with one evaluated request into problems that name the user's own words.
 * requestProblems runs the steps in a fixed order: the result code, the named roots, the filter,
 * then required properties left out. The steps add to two shared lists, the problems to report and
 * the notes these problems replace. Notes are recognised by their text alone, while directories
 * are looked at anew in the file system. Properties given with the request go before the plug-in's
 * settings, which fill in only for include directories and the filter.
 */
#include "RequestReport.h"

#include "ErrorNames.h"
#include "FilterLanguage.h"
#include "PropertyTable.h"
#include "TextEncoding.h"

#include "base/LosslessText.h"
#include "plugin/Configuration.h"
#include "plugin/StringVector.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace host {

namespace {

// These texts are compared with the notes character by character, so they must match the plug-in's
// wording exactly, trailing spaces included. A changed wording would leave the note unmatched.
const wchar_t* const kLeftOut = L"Include path left out: ";
const wchar_t* const kQueryFailed = L"fs query failed";
const wchar_t* const kWalkerNotes[] = {L"Cannot open directory ", L"Cannot read directory "};
const wchar_t* const kOpenNotes[] = {L"Error opening ", L"Problem opening the file: "};
const wchar_t* const kValidationNotes[] = {
    L"invalid ", L"Properties are incorrect", L"unspecified ", L"unsupported field", L"the matching failed",
};

struct NamedRoot {
    std::wstring path;
    std::string origin; // empty for a property; else the setting it came from
};

std::string quoted(const std::wstring& text) { return "\"" + toOutputBytes(text) + "\""; }

// The first property of that name wins. The pointer leads into the caller's vector and holds only
// while that stays unchanged; null means the property was not given, which differs from given but
// empty.
const std::wstring* propertyValue(const std::vector<NamedValue>& properties, const wchar_t* name) {
    for (const auto& property : properties)
        if (property.first == name)
            return &property.second;
    return nullptr;
}

// The values of a setting as the plug-in's section holds them (refused ones are not there).
std::vector<std::wstring> settingValues(const wchar_t* key) {
    std::vector<std::wstring> values;
    PluginSDK::Configuration* section = nullptr;
    PluginSDK::Configuration::get(L"FSScanner", section);
    PluginSDK::StringVector list;
    // A missing section or a nonzero answer gives an empty list, so callers cannot tell a failure
    // from a setting that is not set.
    if (section != nullptr && section->getProperties(PluginSDK::String(key), list) == 0)
        for (int i = 0; i < list.size(); ++i)
            values.push_back(list[i].str());
    return values;
}

// The directories the request names as places to search, in the order given.
std::vector<NamedRoot> namedRoots(const ExpressionInfo& expression,
                                  const std::vector<NamedValue>& properties) {
    std::vector<NamedRoot> roots;
    for (const auto& property : expression.properties) {
        const std::wstring name = property.name;
        if (name != L"rootPath" && name != L"includeDirectories")
            continue;
        // A given property replaces the setting entirely, even when its list has no entries. A
        // rootPath left out adds no root, as only includeDirectories has a setting to fall back
        // on.
        const std::wstring* value = propertyValue(properties, property.name);
        if (value != nullptr) {
            PluginSDK::StringVector entries;
            PluginSDK::VectorString::toVector(value->c_str(), entries);
            for (int i = 0; i < entries.size(); ++i)
                roots.push_back({entries[i].str(), {}});
        } else if (name == L"includeDirectories") {
            for (const auto& directory : settingValues(L"includeDirectory"))
                roots.push_back({directory, "includeDirectory setting"});
        }
    }
    return roots;
}

// 0 when the directory can be listed, else why not. A relative path is left to the plug-in's
// own notes: the scan library, not the working directory, decides what it names.
int searchError(const std::wstring& path) {
    const std::optional<std::string> bytes = base::wideToBytes(path);
    // Text that does not convert to bytes and an empty path get 0 as well, so 0 means no error
    // found rather than a directory proven readable.
    if (!bytes || bytes->empty() || (*bytes)[0] != '/')
        return 0;
    struct stat status {};
    // stat follows symbolic links, so a link to a directory passes the next test as a directory.
    if (::stat(bytes->c_str(), &status) != 0)
        return errno;
    if (!S_ISDIR(status.st_mode))
        return ENOTDIR;
    // Opening is the real test of read permission: stat succeeds on a directory whose entries the
    // user may not list.
    DIR* directory = ::opendir(bytes->c_str());
    if (directory == nullptr)
        return errno;
    ::closedir(directory);
    return 0;
}

// The walker's notes on `path` itself, which fss tells as the root's problem.
void explainWalkerNotes(const std::vector<std::wstring>& notes, const std::wstring& path,
                        std::vector<std::wstring>& explained) {
    // The slash and the colon after it tie a note to this directory alone. For /data the text
    // sought is "/data/: ", so a note on /data/sub/ does not match. The start is compared first,
    // which also proves the note long enough: compare throws when its position lies past the end.
    const std::wstring directory = path.empty() || path.back() != L'/' ? path + L"/" : path;
    for (const wchar_t* start : kWalkerNotes)
        for (const auto& note : notes)
            if (note.compare(0, std::wcslen(start), start) == 0 &&
                note.compare(std::wcslen(start), directory.size() + 2, directory + L": ") == 0)
                explained.push_back(note);
}

// The plug-in's note that it left `path` out, or null.
const std::wstring* leftOutNote(const std::vector<std::wstring>& notes, const std::wstring& path) {
    // The note ends with the path in brackets. Its size is checked before the subtraction below,
    // which would wrap around for a note shorter than the suffix.
    const std::wstring suffix = L" [" + path + L"]";
    for (const auto& note : notes)
        if (note.compare(0, std::wcslen(kLeftOut), kLeftOut) == 0 && note.size() > suffix.size() &&
            note.compare(note.size() - suffix.size(), suffix.size(), suffix) == 0)
            return &note;
    return nullptr;
}

void explainRoots(const ExpressionInfo& expression, const std::vector<NamedValue>& properties,
                  const std::string& prefix, const std::vector<std::wstring>& notes,
                  std::vector<std::wstring>& explained, std::vector<Problem>& problems) {
    for (const NamedRoot& root : namedRoots(expression, properties)) {
        // These two stand for a choice of roots, not for a directory whose path could be tested.
        if (root.path == L"*" || root.path == L"$local::*")
            continue;
        const std::string named =
            toOutputBytes(root.path) + (root.origin.empty() ? "" : " (" + root.origin + ")");
        // The note counts as told whichever reason is chosen below, since each branch that follows
        // a found note gives a reason.
        const std::wstring* note = leftOutNote(notes, root.path);
        if (note != nullptr)
            explained.push_back(*note);
        std::string reason;
        // The system's error comes first, then the file system left out, then the note's own
        // words. These lie between the fixed start and the last " [": "Include path left out: not
        // mounted [/mnt/a]" gives "not mounted". With no error and no note the reason stays empty
        // and the root is no problem.
        if (const int error = searchError(root.path)) {
            reason = std::strerror(error);
            explainWalkerNotes(notes, root.path, explained);
        } else if (note != nullptr && note->find(L"its file system is not searched") != std::wstring::npos)
            reason = "its file system is not searched (the includeFileSystem setting names types to search)";
        else if (note != nullptr)
            reason = toOutputBytes(
                note->substr(std::wcslen(kLeftOut), note->rfind(L" [") - std::wcslen(kLeftOut)));
        if (!reason.empty())
            problems.push_back({prefix + "cannot search " + named + ": " + reason, {}});
    }
}

void explainFilter(const std::vector<NamedValue>& properties, const std::string& prefix,
                   const std::vector<std::wstring>& notes, std::vector<std::wstring>& explained,
                   std::vector<Problem>& problems) {
    const std::wstring* given = propertyValue(properties, L"filter");
    std::wstring filter;
    std::string origin = "filter";
    // A filter given with the request hides the setting even when it is empty. Otherwise the
    // setting's last value is used, and without one there is nothing to explain.
    if (given != nullptr) {
        filter = *given;
    } else {
        const std::vector<std::wstring> setting = settingValues(L"filter");
        if (setting.empty())
            return;
        filter = setting.back();
        origin = "the filter setting";
    }
    for (const auto& note : notes) {
        FilterError error;
        // The first note that leads to a place in the filter settles it: one problem is reported,
        // and the general failure note is dropped along with the precise one.
        if (!locateFilterError(note, filter, origin, error))
            continue;
        explained.push_back(note);
        explained.push_back(kQueryFailed);
        problems.push_back({prefix + error.summary, error.excerpt});
        return;
    }
}

void explainMissing(const ExpressionInfo& expression, const std::vector<NamedValue>& properties,
                    const std::string& prefix, std::vector<Problem>& problems) {
    for (const auto& property : expression.properties) {
        // The table marks a required property by this default text. One given with an empty value
        // counts as given.
        if (std::strcmp(property.defaultText, "(required)") != 0 || propertyValue(properties, property.name))
            continue;
        problems.push_back(
            {prefix + "property " + quoted(property.name) + " is required: " + property.meaning, {}});
    }
}

} // namespace

std::vector<Problem> requestProblems(const std::wstring& expressionName,
                                     const std::vector<NamedValue>& properties, long code, bool warned,
                                     const std::vector<std::wstring>& notes,
                                     std::vector<std::wstring>& explained) {
    std::vector<Problem> problems;
    const std::string prefix = toOutputBytes(expressionName) + ": ";
    const std::string reason = codeReason(code, properties);
    // The plug-in's notes on opening files are dropped only when the code gave a reason to show
    // instead.
    if (!reason.empty()) {
        problems.push_back({prefix + reason, {}});
        for (const auto& note : notes)
            for (const wchar_t* start : kOpenNotes)
                if (note.compare(0, std::wcslen(start), start) == 0)
                    explained.push_back(note);
    }
    const ExpressionInfo* expression = findExpressionInfo(expressionName);
    // The checks below need the table's entry, so a name not in it gets the code's reason at most.
    if (expression == nullptr)
        return problems;
    // Roots are checked even when the code is 0: a search can succeed while one of its directories
    // was left out, and that must still be reported.
    explainRoots(*expression, properties, prefix, notes, explained, problems);
    if (expressionName == L"FindFilePathEx")
        explainFilter(properties, prefix, notes, explained, problems);
    if (code != 0)
        explainMissing(*expression, properties, prefix, problems);
    // The expressions' own words on the properties they refuse say less than fss has said.
    if (warned || (code != 0 && !problems.empty()))
        for (const auto& note : notes)
            for (const wchar_t* start : kValidationNotes)
                if (note.compare(0, std::wcslen(start), start) == 0)
                    explained.push_back(note);
    return problems;
}

} // namespace host
