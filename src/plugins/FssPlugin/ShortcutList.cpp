#include "ShortcutList.h"

#include "LinkListSearch.h"

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/ShortcutList";

} // namespace

long ShortcutList::getVectorResult(PluginSDK::StringVector& result) {
    return linkListResult(*this, result, [this, &result](const wchar_t* rootPath, bool recursive) {
        return shortcutList(rootPath, recursive, result);
    });
}

long ShortcutList::validateProperties() { return validateLinkListProperties(*this); }

const wchar_t* ShortcutList::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
    return optionalProperty(*this, name, defaultValue);
}

long ShortcutList::shortcutList(const wchar_t* rootPath, bool recursive, PluginSDK::StringVector& result) {
    return forEachLink(rootPath, recursive, kSourceFile,
                       [&result](const std::wstring& linkPath) { result.addString(linkPath.c_str()); });
}

} // namespace FssPlugin
