/*
 * Reads and checks the properties of an expression, asking the expression anew on each call, so a
 * changed property takes effect at once.
 */
#include "ExpressionShape.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"

#include "plugin/Results.h"

#include <cwchar>

namespace FssPlugin {

const wchar_t* optionalProperty(const PluginSDK::Expression& expression, const wchar_t* name,
                                const wchar_t* defaultValue) {
    const wchar_t* value = expression.getProperty(name);
    return value != nullptr ? value : defaultValue;
}

long checkRequiredProperties(const PluginSDK::Expression& expression, Trace& trace,
                             std::initializer_list<RequiredProperty> required) {
    for (const RequiredProperty& property : required) {
        // Only null counts as unset: an empty value passes this check and reaches the caller.
        if (expression.getProperty(property.name) == nullptr) {
            FSS_TRACE(trace, TRACE_ERROR) << property.message << FSS_END;
            return property.code;
        }
    }
    return 0;
}

bool isTrueText(const wchar_t* text) { return text != nullptr && std::wcscmp(text, PLUGIN_RESULT_TRUE) == 0; }

bool isBooleanText(const wchar_t* text) {
    return isTrueText(text) || (text != nullptr && std::wcscmp(text, PLUGIN_RESULT_FALSE) == 0);
}

bool isValidRecursive(const PluginSDK::Expression& expression) {
    const wchar_t* recursive = expression.getProperty(FSS_PLUGIN_PROPERTY_RECURSIVE);
    return recursive == nullptr || isBooleanText(recursive);
}

bool recursiveFlag(const PluginSDK::Expression& expression) {
    // An absent property takes the true text as its default and so compares equal. A text that is
    // neither true nor false reads as false here, so isValidRecursive has to reject it first.
    return isTrueText(optionalProperty(expression, FSS_PLUGIN_PROPERTY_RECURSIVE, PLUGIN_RESULT_TRUE));
}

} // namespace FssPlugin
