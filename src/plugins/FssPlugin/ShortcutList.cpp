/*
 * Collects the link paths under a root and hands them to the result as views instead of building a
 * string for each.
 */
#include "ShortcutList.h"

#include <algorithm>
#include <climits>
#include <string_view>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutList";

} // namespace

long ShortcutList::shortcutList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result) {
    LinkPaths links;
    const long code = collectLinkPaths(rootPath, recursive, kSourceFile, links);
    if (code != 0)
        return code;
    // The paths in links are views and links is local, so the result takes hold of their text's
    // owner before the first view is added.
    result.holdText(links.owner);
    result.reserve(static_cast<int>(std::min<size_t>(links.size(), INT_MAX)));
    for (const std::wstring_view linkPath : links.paths)
        result.addView(linkPath);
    return 0;
}

} // namespace FssPlugin
