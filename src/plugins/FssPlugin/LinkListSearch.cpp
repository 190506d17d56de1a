#include "LinkListSearch.h"

#include "ExpressionShape.h"
#include "FileSearch.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include <cstddef>

namespace FssPlugin {

long validateLinkListProperties(const PluginSDK::Expression& expression) {
    if (expression.getProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH) == nullptr)
        return FSS_PLUGIN_ERROR_UNSPECIFIED_ROOT_PATH;
    if (!isValidRecursive(expression))
        return FSS_PLUGIN_ERROR_INVALID_RECURSIVE;
    return 0;
}

long linkListResult(const PluginSDK::Expression& expression, PluginSDK::StringVector& result,
                    const std::function<long(const wchar_t* rootPath, bool recursive)>& search) {
    result.removeAll();
    const long code = validateLinkListProperties(expression);
    if (code != 0)
        return code;
    return search(expression.getProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH), recursiveFlag(expression));
}

long forEachLink(const wchar_t* rootPath, bool recursive, const char* sourceFile,
                 const std::function<void(const std::wstring& linkPath)>& onLink) {
    FSS_ASSERT(rootPath != NULL, sourceFile);
    const SearchRequest request = rootedSearch(*QueryConfiguration::get(), rootPath, recursive,
                                               nameTest(L"*"), TakenRecords::Links, sourceFile);
    // One buffer serves every link.
    std::wstring linkPath;
    return runSearch(request, [&onLink, &linkPath](const FsFileInfo& record) {
        linkPath.assign(record.getPath()).append(record.getName());
        onLink(linkPath);
        return true;
    });
}

} // namespace FssPlugin
