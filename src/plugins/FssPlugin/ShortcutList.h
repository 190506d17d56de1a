// "ShortcutList": the full path of every symbolic link under a root path, in the scanner's order.
#pragma once

#include "LinkListSearch.h"

namespace FssPlugin {

class ShortcutList : public LinkListExpression<ShortcutList> {
public:
    // 0, or the code of the failed query.
    long shortcutList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result);
    static constexpr auto kSearch = &ShortcutList::shortcutList;
};

} // namespace FssPlugin
