#include "ExpressionShape.h"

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

} // namespace FssPlugin
