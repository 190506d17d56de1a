#include "ExpressionShape.h"

#include "FssPluginConstants.h"

#include "plugin/Results.h"

#include <cwchar>

namespace FssPlugin {

const wchar_t* optionalProperty(const PluginSDK::Expression& expression, const wchar_t* name,
                                const wchar_t* defaultValue) {
    const wchar_t* value = expression.getProperty(name);
    return value != nullptr ? value : defaultValue;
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
    return isTrueText(optionalProperty(expression, FSS_PLUGIN_PROPERTY_RECURSIVE, PLUGIN_RESULT_TRUE));
}

} // namespace FssPlugin
