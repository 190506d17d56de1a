#include "ShortcutList.h"

#include "FileSearch.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include "plugin/Results.h"

#include <cstddef>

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

long validateLinkListProperties(const PluginSDK::Expression& expression) {
    if (expression.getProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH) == nullptr)
        return FSS_PLUGIN_ERROR_UNSPECIFIED_ROOT_PATH;
    const wchar_t* recursive = expression.getProperty(FSS_PLUGIN_PROPERTY_RECURSIVE);
    if (recursive != nullptr && !isBooleanText(recursive))
        return FSS_PLUGIN_ERROR_INVALID_RECURSIVE;
    return 0;
}

long linkListResult(const PluginSDK::Expression& expression, PluginSDK::StringVector& result,
                    const std::function<long(const wchar_t* rootPath, bool recursive)>& search) {
    result.removeAll();
    const long code = validateLinkListProperties(expression);
    if (code != 0)
        return code;
    const wchar_t* rootPath = expression.getProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH);
    const bool recursive =
        isTrueText(optionalProperty(expression, FSS_PLUGIN_PROPERTY_RECURSIVE, PLUGIN_RESULT_TRUE));
    return search(rootPath, recursive);
}

long forEachLink(const wchar_t* rootPath, bool recursive, const char* sourceFile,
                 const std::function<void(const std::wstring& linkPath)>& onLink) {
    FSS_ASSERT(rootPath != NULL, sourceFile);
    const SearchRequest request = rootedSearch(*QueryConfiguration::get(), rootPath, recursive,
                                               nameTest(L"*"), TakenRecords::Links, sourceFile);
    return runSearch(request, [&onLink](const FsFileInfo& record) {
        onLink(recordPath(record, true));
        return true;
    });
}

} // namespace FssPlugin
