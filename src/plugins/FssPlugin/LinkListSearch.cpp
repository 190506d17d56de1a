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

namespace {

// Every link under the root, the whole record handed to `onLink`.
long searchLinks(const wchar_t* rootPath, bool recursive, const char* sourceFile,
                 const std::function<void(const FsFileInfo& record)>& onLink,
                 const std::function<void(FsResultSetReader& reader)>& beforeRecords = {}) {
    FSS_ASSERT(rootPath != NULL, sourceFile);
    const SearchRequest request = rootedSearch(*QueryConfiguration::get(), rootPath, recursive,
                                               nameTest(L"*"), TakenRecords::Links, sourceFile);
    return runSearch(
        request,
        [&onLink](const FsFileInfo& record) {
            onLink(record);
            return true;
        },
        beforeRecords);
}

} // namespace

long forEachLink(const wchar_t* rootPath, bool recursive, const char* sourceFile,
                 const std::function<void(const std::wstring& linkPath)>& onLink) {
    // One buffer serves every link.
    std::wstring linkPath;
    return searchLinks(rootPath, recursive, sourceFile, [&onLink, &linkPath](const FsFileInfo& record) {
        linkPath.assign(record.getPath()).append(record.getName());
        onLink(linkPath);
    });
}

long collectLinkPaths(const wchar_t* rootPath, bool recursive, const char* sourceFile, LinkPaths& paths) {
    return searchLinks(
        rootPath, recursive, sourceFile,
        [&paths](const FsFileInfo& record) {
            paths.starts.push_back(paths.texts.size());
            paths.texts.append(record.getPath()).append(record.getName()).push_back(L'\0');
        },
        [&paths](FsResultSetReader& reader) { paths.threads = reader.threads(); });
}

} // namespace FssPlugin
