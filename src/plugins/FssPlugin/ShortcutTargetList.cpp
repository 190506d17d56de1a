#include "ShortcutTargetList.h"

#include "FssPluginConstants.h"
#include "LinkTarget.h"
#include "LinkTargetReading.h"

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutTargetList";

} // namespace

long ShortcutTargetList::shortcutTargetList(const wchar_t* rootPath, bool recursive,
                                            PluginSDK::StringVector& result) {
    LinkPaths links;
    const long code = collectLinkPaths(rootPath, recursive, kSourceFile, links);
    if (code != 0)
        return code;
    appendLinkTargets(
        links, [this](wchar_t* target, const wchar_t* linkPath) { return getTargetPath(target, linkPath); },
        result);
    return 0;
}

// Handed to work that may run on several threads at once, so it uses only its arguments and
// constants and touches no member.
long ShortcutTargetList::getTargetPath(wchar_t* target, const wchar_t* linkPath) {
    return readLinkTarget({"ShortcutTargetList operand", kSourceFile, __LINE__}, target, linkPath);
}

} // namespace FssPlugin
