// "ShortcutExist": whether a path is a symbolic link whose target can be read.
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class ShortcutExist : public ScalarExpression {
public:
    // The true or false string; a path that is no readable link is an answer, not an error.
    long getScalarResult(PluginSDK::String& result) override;

    long validateProperties();
    // 0 when the link can be read, else the code of getTargetPath.
    long shortcutExist(const wchar_t* absolutePath);
    long getTargetPath(wchar_t* target, const wchar_t* linkPath);
};

} // namespace FssPlugin
