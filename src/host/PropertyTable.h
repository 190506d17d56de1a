// What fss knows of the plug-in's expressions and settings: their properties with defaults and
// the values each accepts, for `fss help`, the man page (generated from this table at build
// time), the completion, and the warnings about a doubtful request.
// A test records which names the plug-in asks for while evaluating each expression and compares
// them with this table, so the table stays true.
#pragma once

#include "Options.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What a property or setting accepts: a fixed set of words separated by "|", or a kind in
// capitals (DIR, FILE, PATH, NAME, TEXT, FILTER, NUMBER, MINUTES, SECONDS, FSTYPE). The
// completion offers the words, or directories, files and paths for those kinds.
struct PropertyInfo {
    const wchar_t* name;
    const char* accepts;
    const char* defaultText; // "(required)" where the expression fails without it
    bool list;               // entries separated by U+0091 (a repeated word, a JSON list)
    const char* meaning;
    const char* otherwise; // for a fixed set: what becomes of another value; else null
};

struct ExpressionInfo {
    const wchar_t* name;
    const char* summary;
    std::vector<PropertyInfo> properties;
    const char* example;
};

const std::vector<ExpressionInfo>& expressionTable();
// Null for an expression the table does not describe.
const ExpressionInfo* findExpressionInfo(const std::wstring& name);
// The name among `names` nearest to `given` (letter case aside) but not equal to it, or empty
// when none is near: what a user who typed `given` may have meant.
std::wstring closestName(const std::vector<std::wstring>& names, const std::wstring& given);

// The property of `expression` nearest to `given` (letter case aside), or null when none is near.
const PropertyInfo* closestProperty(const ExpressionInfo& expression, const std::wstring& given);

// One text per doubtful property: a name the expression does not read (with the one it reads
// in its place), several values for a property that is not a list, a value outside the set the
// property accepts, a number read only in part. None for an expression the table does not
// describe.
std::vector<std::string> propertyWarnings(const std::wstring& expression,
                                          const std::vector<NamedValue>& properties);

// The plug-in's settings (section [FSScanner], --set), as the plug-in takes them.
const std::vector<PropertyInfo>& settingTable();
// Why the plug-in would refuse the setting or read it as its default, with what it would take;
// empty for a setting it takes as given.
std::string settingProblem(const std::wstring& key, const std::wstring& value);

// The scan library's own configuration keys (--scanner-config, section [fscanner]).
const std::vector<PropertyInfo>& scannerKeyTable();

// `fss help`: the expressions with their summaries; `fss help EXPRESSION`: its properties;
// `fss help settings`: the settings and the scanner's keys.
void writeExpressionList(std::FILE* output);
void writeExpressionHelp(std::FILE* output, const ExpressionInfo& expression);
void writeSettingsHelp(std::FILE* output);

} // namespace host
