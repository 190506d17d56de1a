// "ShortcutList": the full path of every symbolic link under a root path, in the scanner's order.
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class ShortcutList : public VectorExpression {
public:
    long getVectorResult(PluginSDK::StringVector& result) override;

    long validateProperties();
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue);
    // 0, or the code of the failed query.
    long shortcutList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result);
};

} // namespace FssPlugin
