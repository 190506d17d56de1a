/*
 * Describes the expressions and their properties in a static table and derives help texts and
 * warnings from it. propertyWarnings finds the expression's row, compares the given names with it
 * and asks closestProperty, which ranks names by edit distance, for a suggestion. The two write
 * functions print the list of expressions and the details of one. Pointers handed out refer to the
 * static table and stay valid while the program runs; nothing here changes or rejects a property.
 */
#include "PropertyTable.h"

#include "TextEncoding.h"

#include "plugin/StringVector.h"

#include <algorithm>
#include <cwctype>

namespace host {

namespace {

const char* const kRequired = "(required)";

// Properties that several expressions share are written once and copied into the table below.
// Objects in one source file are initialised in order of definition, so these are ready when the
// table copies them.
const PropertyInfo kName = {L"name", kRequired, false, "the file name to look for, a glob (* ? [...])"};
const PropertyInfo kRootPath = {L"rootPath", "*", false,
                                "the directory searched; * is every mounted file system from /"};
const PropertyInfo kRecursive = {L"recursive", "true", false,
                                 "true: the whole tree below; false: only the entries directly in it"};
const PropertyInfo kAppendFileName = {L"appendFileName", "false", false,
                                      "true: full file paths instead of their directories"};
const PropertyInfo kPath = {L"path", kRequired, false, "the file to read"};
const PropertyInfo kTrim = {L"trim", "true", false, "false keeps the text as read, white space included"};
const PropertyInfo kFileType = {L"fileType", "native", false,
                                "utf8 reads the file as UTF-8; anything else in the locale's encoding"};
const PropertyInfo kAbsolutePath = {L"absolutePath", kRequired, false, "the path of the link"};

// Row order is the order of the printed help and, among properties, settles ties in
// closestProperty. A property has its own row where its rules differ from the shared one:
// ShortcutList requires rootPath, while kRootPath defaults to *.
const std::vector<ExpressionInfo> kExpressions = {
    {L"FindFilePath",
     "the directories (or paths) of the files of a name; links are left out",
     {kName, kRootPath, kRecursive, kAppendFileName},
     "fss FindFilePath name=hosts rootPath=/etc"},
    {L"FindFilePathEx",
     "FindFilePath for several names, include and exclude lists and a filter",
     {{L"name", "(name or names)", false, "one file name, a glob; not beside names"},
      {L"names", "(name or names)", true, "file names, globs"},
      {L"includeDirectories", "includeDirectory settings, else $local::*", true,
       "the directories searched; $local::* is every local file system"},
      {L"excludeDirectories", "excludeDirectory settings", true, "directories left out"},
      {L"filter", "the filter setting", false, "a query fragment such as [SIZE] > 1024; empty: none"},
      kRecursive,
      kAppendFileName},
     "fss FindFilePathEx names=hosts names=hostname includeDirectories=/etc recursive=false"},
    {L"FileInfoMatch",
     "true when a file of the name has one of the values in the field",
     {kName,
      {L"field", kRequired, false, "size, inode, ctime, atime or mtime"},
      {L"values", kRequired, true, "the values compared, decimal"},
      kRootPath,
      kRecursive},
     "fss FileInfoMatch name=hostname rootPath=/etc recursive=false field=size values=7 values=8"},
    {L"ReadFile",
     "the text of a file, trimmed",
     {kPath, kTrim, kFileType},
     "fss ReadFile path=/etc/hostname"},
    {L"ReadFileEx",
     "the lines of a file, one entry each",
     {kPath, kTrim, kFileType},
     "fss ReadFileEx path=/etc/hosts"},
    {L"PropertyValue",
     "the value after the first = of the last line that holds propertyName anywhere",
     {kPath,
      {L"propertyName", kRequired, false, "the text looked for: NAME also matches VERSION_NAME"},
      kFileType},
     "fss PropertyValue path=/etc/os-release propertyName=VERSION_ID"},
    {L"ShortcutExist",
     "true when the path is a symbolic link",
     {kAbsolutePath},
     "fss ShortcutExist absolutePath=/etc/localtime"},
    {L"ShortcutInfo",
     "the text stored in a symbolic link",
     {kAbsolutePath, {L"field", kRequired, false, "target or description"}},
     "fss ShortcutInfo absolutePath=/etc/localtime field=target"},
    {L"ShortcutList",
     "the symbolic links below a directory",
     {{L"rootPath", kRequired, false, "the directory searched"}, kRecursive},
     "fss ShortcutList rootPath=/etc recursive=false"},
    {L"ShortcutTargetList",
     "the targets of the symbolic links below a directory",
     {{L"rootPath", kRequired, false, "the directory searched"}, kRecursive},
     "fss ShortcutTargetList rootPath=/etc recursive=false"},
};

std::wstring lowered(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Levenshtein distance: the fewest insertions, deletions and replacements that turn a into b,
// computed in one row instead of a full matrix. After step i, row[j] is the distance between the
// first i characters of a and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2
// 1, so the result is 1.
size_t editDistance(const std::wstring& a, const std::wstring& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Here row[j] still belongs to the previous step and row[j - 1] to the current one.
            // The old value is saved because the next column needs it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::string quoted(const std::wstring& text) { return "\"" + toOutputBytes(text) + "\""; }

} // namespace

const std::vector<ExpressionInfo>& expressionTable() { return kExpressions; }

const ExpressionInfo* findExpressionInfo(const std::wstring& name) {
    for (const auto& expression : kExpressions)
        if (name == expression.name)
            return &expression;
    return nullptr;
}

// Ignores case, so "rootpath" finds rootPath at distance 0. On a tie the property listed first
// stays, and null means that none was near enough.
const PropertyInfo* closestProperty(const ExpressionInfo& expression, const std::wstring& given) {
    const std::wstring key = lowered(given);
    const PropertyInfo* best = nullptr;
    // A third of the length may differ, but at least 2 characters. For 4 characters the bound is
    // 3, so distances up to 2 pass; for 12 it is 5, so up to 4 pass.
    size_t bestDistance = std::max<size_t>(2, key.size() / 3) + 1; // nearer than this, or no suggestion
    for (const auto& property : expression.properties) {
        const size_t distance = editDistance(key, lowered(property.name));
        if (distance < bestDistance) {
            best = &property;
            bestDistance = distance;
        }
    }
    return best;
}

// Gives at most one warning per property, in the order given. An unknown expression yields none,
// since there is no row to compare with.
std::vector<std::string> propertyWarnings(const std::wstring& expressionName,
                                          const std::vector<NamedValue>& properties) {
    std::vector<std::string> warnings;
    const ExpressionInfo* expression = findExpressionInfo(expressionName);
    if (expression == nullptr)
        return warnings;
    const std::string prefix = toOutputBytes(expressionName) + ": ";
    for (const auto& given : properties) {
        const std::wstring& name = given.first;
        const std::wstring& value = given.second;
        // The match is exact, case included, so "Name" is reported and "name" suggested.
        const auto known = std::find_if(expression->properties.begin(), expression->properties.end(),
                                        [&](const PropertyInfo& property) { return name == property.name; });
        if (known == expression->properties.end()) {
            std::string warning = prefix + "property " + quoted(name) + " is not read by this expression";
            if (const PropertyInfo* closest = closestProperty(*expression, name))
                warning += "; did you mean " + quoted(closest->name) + "?";
            else
                warning += " (fss help " + toOutputBytes(expressionName) + " lists its properties)";
            warnings.push_back(warning);
        } else if (!known->list && value.find(PluginSDK::LIST_SEPARATOR) != std::wstring::npos) {
            // addProperty joins repeated values with the separator, so "name=a name=b" for
            // FindFilePath arrives as one text and is reported here. For a list property such as
            // values the separator is expected.
            warnings.push_back(prefix + "property " + quoted(name) +
                               " is not a list; its values are passed joined into one text");
        }
    }
    return warnings;
}

void writeExpressionList(std::FILE* output) {
    std::fputs("Expressions (fss help EXPRESSION shows its properties):\n", output);
    // Names are padded to 20 columns, enough for the 18 letters of ShortcutTargetList; a name
    // longer than 20 would push its summary out of line.
    for (const auto& expression : kExpressions)
        std::fprintf(output, "  %-20s %s\n", toOutputBytes(expression.name).c_str(), expression.summary);
}

void writeExpressionHelp(std::FILE* output, const ExpressionInfo& expression) {
    std::fprintf(output, "%s: %s\n\n", toOutputBytes(expression.name).c_str(), expression.summary);
    // The heading is a row like the others, so it counts towards the column widths and
    // rows.front() exists even without properties.
    std::vector<std::vector<std::string>> rows = {{"property", "default", "list", "meaning"}};
    for (const auto& property : expression.properties)
        rows.push_back({toOutputBytes(property.name), property.defaultText, property.list ? "yes" : "no",
                        property.meaning});
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    for (const auto& row : rows) {
        std::string line = " ";
        // Pads each cell but the last to its column's width plus one; the space before the next
        // cell makes the gap at least two. For ReadFile the first column is 8 wide, so "path" gets
        // 8 - 4 + 1 = 5 spaces. The subtraction cannot go below zero because the width is the
        // column's maximum.
        for (size_t column = 0; column + 1 < row.size(); ++column)
            line += " " + row[column] + std::string(widths[column] - row[column].size() + 1, ' ');
        std::fprintf(output, "%s %s\n", line.c_str(), row.back().c_str());
    }
    std::fprintf(output, "\nExample: %s\n", expression.example);
}

} // namespace host
