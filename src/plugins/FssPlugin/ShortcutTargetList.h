// "ShortcutTargetList": the target of every symbolic link under a root path, in the scanner's
// order, duplicates kept. A link whose target can no longer be read (it vanished or changed
// since the scan) contributes nothing.
#pragma once

#include "LinkListSearch.h"

namespace FssPlugin {

class ShortcutTargetList : public LinkListExpression<ShortcutTargetList> {
public:
    // 0, or the code of the failed query.
    long shortcutTargetList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result);
    static constexpr auto kSearch = &ShortcutTargetList::shortcutTargetList;
    long getTargetPath(wchar_t* target, const wchar_t* linkPath);
};

} // namespace FssPlugin
