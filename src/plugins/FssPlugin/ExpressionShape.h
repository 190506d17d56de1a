// The shape that every expression shares: the result-kind answers, a dispose that does nothing,
// and the helpers for reading and validating properties.
//
// A result operation opens its trace scope, presets its result where the class does, validates,
// reads its properties (optional ones with their defaults), does its work and returns 0 or a
// negative code. Expressions keep nothing from one result call to the next.
#pragma once

#include "base/Trace.h"
#include "plugin/Expression.h"

#include <initializer_list>

namespace FssPlugin {

enum class ResultKind { Scalar, Vector };

template <ResultKind Kind> class ExpressionShape : public PluginSDK::Expression {
public:
    bool isBooleanResult() override { return false; }
    bool isVectorResult() override { return Kind == ResultKind::Vector; }
    bool isStringResult() override { return true; }
    void disposeExpression() override {}
};

using ScalarExpression = ExpressionShape<ResultKind::Scalar>;
using VectorExpression = ExpressionShape<ResultKind::Vector>;

// The property's value, or `defaultValue` when it is not set; an empty value stays empty.
const wchar_t* optionalProperty(const PluginSDK::Expression& expression, const wchar_t* name,
                                const wchar_t* defaultValue);

// A property that validation requires, with the level-1 message and the code of its absence.
struct RequiredProperty {
    const wchar_t* name;
    const char* message;
    long code;
};

// The checks of validateProperties for required properties, in order: the code of the first
// property that is not set, after its message in `trace`; 0 when all are set.
long checkRequiredProperties(const PluginSDK::Expression& expression, Trace& trace,
                             std::initializer_list<RequiredProperty> required);

// Exactly the host's true or false string.
bool isBooleanText(const wchar_t* text);
// Exactly the host's true string.
bool isTrueText(const wchar_t* text);

// The searches' "recursive" property: absent, or exactly the host's true or false string.
bool isValidRecursive(const PluginSDK::Expression& expression);
// The recursive flag of a search: true when the property is absent or the true string.
bool recursiveFlag(const PluginSDK::Expression& expression);

} // namespace FssPlugin
