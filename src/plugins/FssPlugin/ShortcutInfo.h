// "ShortcutInfo": one piece of information about a symbolic link, chosen by `field`: its
// "target" or its "description" (always empty: links carry none here).
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class ShortcutInfo : public ScalarExpression {
public:
    // Leaves `result` as the host passed it on every failure and on an unreadable link.
    long getScalarResult(PluginSDK::String& result) override;

    long validateProperties();
    // 0, or FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD for a field it does not know.
    long shortcutInfo(const wchar_t* absolutePath, const wchar_t* field, PluginSDK::String& result);
    long getTargetPath(wchar_t* target, const wchar_t* linkPath);
    // Writes nothing and answers 0.
    long getDescription(wchar_t* description, const wchar_t* linkPath);
};

} // namespace FssPlugin
