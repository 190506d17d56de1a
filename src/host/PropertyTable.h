// What fss knows of the plug-in's expressions: their properties with defaults, for
// `fss help EXPRESSION` and for the warnings about a property the expression does not read.
// A test records which names the plug-in asks for while evaluating each expression and compares
// them with this table, so the table stays true.
#pragma once

#include "Options.h"

#include <cstdio>
#include <string>
#include <vector>

namespace host {

struct PropertyInfo {
    const wchar_t* name;
    const char* defaultText; // "(required)" where the expression fails without it
    bool list;               // entries separated by U+0091 (a repeated word, a JSON list)
    const char* meaning;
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

// The property of `expression` nearest to `given` (letter case aside), or null when none is near.
const PropertyInfo* closestProperty(const ExpressionInfo& expression, const std::wstring& given);

// One text per doubtful property: a name the expression does not read, or several values for a
// property that is not a list. None for an expression the table does not describe.
std::vector<std::string> propertyWarnings(const std::wstring& expression,
                                          const std::vector<NamedValue>& properties);

// `fss help`: the expressions with their summaries; `fss help EXPRESSION`: its properties.
void writeExpressionList(std::FILE* output);
void writeExpressionHelp(std::FILE* output, const ExpressionInfo& expression);

} // namespace host
