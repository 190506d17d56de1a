#include "ShortcutInfo.h"

#include "ErrorBoundary.h"
#include "FssPluginConstants.h"
#include "LinkTarget.h"

#include <cwchar>
#include <vector>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutInfo";

} // namespace

long ShortcutInfo::getScalarResult(PluginSDK::String& result) {
    const long code = validateProperties();
    if (code != 0)
        return code;
    // The result stays as the host passed it, as for a link that cannot be read.
    return answerFailures(
        L"ShortcutInfo::getScalarResult(PluginSDK::String &", FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET,
        [&] {
            return shortcutInfo(getProperty(FSS_PLUGIN_PROPERTY_ABSOLUTE_PATH),
                                getProperty(FSS_PLUGIN_PROPERTY_FIELD), result);
        },
        []() noexcept {});
}

// The path is checked first, so with both properties absent the caller gets the code for the path.
// The null checks also guard the wcscmp calls in shortcutInfo.
long ShortcutInfo::validateProperties() {
    if (getProperty(FSS_PLUGIN_PROPERTY_ABSOLUTE_PATH) == nullptr)
        return FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH;
    if (getProperty(FSS_PLUGIN_PROPERTY_FIELD) == nullptr)
        return FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD;
    return 0;
}

long ShortcutInfo::shortcutInfo(const wchar_t* absolutePath, const wchar_t* field,
                                PluginSDK::String& result) {
    // The comparison is exact: a name that differs in case or has a space around it matches
    // neither branch and ends in the error below.
    if (std::wcscmp(field, FSS_PLUGIN_PROPERTY_FIELD_TARGET) == 0) {
        std::vector<wchar_t> target(LINK_TARGET_CAPACITY);
        // An unreadable link is no error here: the result simply stays as it was.
        if (getTargetPath(target.data(), absolutePath) == 0)
            result = target.data();
        return 0;
    }
    if (std::wcscmp(field, FSS_PLUGIN_PROPERTY_FIELD_DESCRIPTION) == 0) {
        std::vector<wchar_t> description(LINK_TARGET_CAPACITY);
        getDescription(description.data(), absolutePath);
        // Set whatever getDescription answers, so this branch clears an earlier result, unlike the
        // target branch with an unreadable link.
        result = "";
        return 0;
    }
    return FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD;
}

long ShortcutInfo::getTargetPath(wchar_t* target, const wchar_t* linkPath) {
    return readLinkTarget({"getTargetPath method", kSourceFile, __LINE__}, target, linkPath);
}

long ShortcutInfo::getDescription(wchar_t* /*description*/, const wchar_t* /*linkPath*/) { return 0; }

} // namespace FssPlugin
