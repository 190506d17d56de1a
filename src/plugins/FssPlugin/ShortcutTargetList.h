// "ShortcutTargetList": the target of every symbolic link under a root path, in the scanner's
// order, duplicates kept. A link whose target can no longer be read (it vanished or changed
// since the scan) contributes nothing.
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class ShortcutTargetList : public VectorExpression {
public:
    long getVectorResult(PluginSDK::StringVector& result) override;

    long validateProperties();
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue);
    // 0, or the code of the failed query.
    long shortcutTargetList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result);
    long getTargetPath(wchar_t* target, const wchar_t* linkPath);
};

} // namespace FssPlugin
