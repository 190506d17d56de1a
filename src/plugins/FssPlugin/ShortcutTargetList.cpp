/*
 * Finds the links under a root path, then reads their targets within the same search, through a
 * callback that borrows the search's reader for its threads. The callback returns nothing, so a
 * target that cannot be read does not change the code answered here.
 */
#include "ShortcutTargetList.h"

#include "FssPluginConstants.h"
#include "LinkTarget.h"
#include "LinkTargetReading.h"
#include "fs/FsResultSet.h"

#include <functional>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutTargetList";

} // namespace

long ShortcutTargetList::shortcutTargetList(const wchar_t* rootPath, bool recursive,
                                            PluginSDK::StringVector& result) {
    LinkPaths links;
    // Read while the search's reader lives: on the threads the scanner keeps, started by the walk.
    return collectLinkPaths(
        rootPath, recursive, kSourceFile, links, [this, &links, &result](FsResultSetReader& reader) {
            // The lambdas capture locals and the reader by reference, so none of this work may
            // outlast the callback.
            appendLinkTargets(
                links,
                [this](wchar_t* target, const wchar_t* linkPath) { return getTargetPath(target, linkPath); },
                [&reader](unsigned count, const std::function<void()>& work) {
                    reader.runOnThreads(count, work);
                },
                result);
        });
}

// Handed to work that may run on several threads at once, so it uses only its arguments and
// constants and touches no member.
long ShortcutTargetList::getTargetPath(wchar_t* target, const wchar_t* linkPath) {
    return readLinkTarget({"ShortcutTargetList operand", kSourceFile, __LINE__}, target, linkPath);
}

} // namespace FssPlugin
