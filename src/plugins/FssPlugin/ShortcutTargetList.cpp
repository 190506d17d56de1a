#include "ShortcutTargetList.h"

#include "FssPluginConstants.h"
#include "LinkTarget.h"

#include <vector>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutTargetList";

} // namespace

long ShortcutTargetList::shortcutTargetList(const wchar_t* rootPath, bool recursive,
                                            PluginSDK::StringVector& result) {
    // One buffer serves every link of the search.
    std::vector<wchar_t> target(LINK_TARGET_CAPACITY);
    return forEachLink(rootPath, recursive, kSourceFile,
                       [this, &target, &result](const std::wstring& linkPath) {
                           if (getTargetPath(target.data(), linkPath.c_str()) == 0)
                               result.addString(std::wstring_view(target.data()));
                       });
}

long ShortcutTargetList::getTargetPath(wchar_t* target, const wchar_t* linkPath) {
    return readLinkTarget({"ShortcutTargetList operand", kSourceFile, __LINE__}, target, linkPath);
}

} // namespace FssPlugin
