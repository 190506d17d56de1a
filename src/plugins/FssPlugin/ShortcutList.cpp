#include "ShortcutList.h"

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutList";

} // namespace

long ShortcutList::shortcutList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result) {
    return forEachLink(rootPath, recursive, kSourceFile, [&result](const std::wstring& linkPath) {
        result.addString(std::wstring_view(linkPath));
    });
}

} // namespace FssPlugin
