#include "ShortcutExist.h"

#include "ErrorBoundary.h"
#include "FssPluginConstants.h"
#include "LinkTarget.h"

#include "plugin/Results.h"

#include <vector>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutExist";

} // namespace

long ShortcutExist::getScalarResult(PluginSDK::String& result) {
    // No earlier answer survives, also not a failed validation.
    result = static_cast<const wchar_t*>(nullptr);
    const long code = validateProperties();
    if (code != 0)
        return code;
    // The empty result set above stays after a failure.
    return answerFailures(
        L"ShortcutExist::getScalarResult(PluginSDK::String &", FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET,
        [&] {
            const bool readable = shortcutExist(getProperty(FSS_PLUGIN_PROPERTY_ABSOLUTE_PATH)) == 0;
            result = readable ? PLUGIN_RESULT_TRUE : PLUGIN_RESULT_FALSE;
            return 0L;
        },
        []() noexcept {});
}

long ShortcutExist::validateProperties() {
    if (getProperty(FSS_PLUGIN_PROPERTY_ABSOLUTE_PATH) == nullptr)
        return FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH;
    return 0;
}

long ShortcutExist::shortcutExist(const wchar_t* absolutePath) {
    // The buffer is here only because the reading needs somewhere to write; it is freed on return.
    std::vector<wchar_t> target(LINK_TARGET_CAPACITY);
    return getTargetPath(target.data(), absolutePath);
}

long ShortcutExist::getTargetPath(wchar_t* target, const wchar_t* linkPath) {
    return readLinkTarget({"ShortcutExist operand", kSourceFile, __LINE__}, target, linkPath);
}

} // namespace FssPlugin
