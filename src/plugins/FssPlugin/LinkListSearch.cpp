#include "LinkListSearch.h"

#include "ErrorBoundary.h"
#include "ExpressionShape.h"
#include "FileSearch.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include <cstddef>
#include <deque>
#include <string>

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
    return answerFailures(
        L"LinkListExpression::getVectorResult()", FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY,
        [&] {
            return search(expression.getProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH), recursiveFlag(expression));
        },
        [&result]() noexcept { result.removeAll(); });
}

long collectLinkPaths(const wchar_t* rootPath, bool recursive, const char* sourceFile, LinkPaths& links) {
    FSS_ASSERT(rootPath != NULL, sourceFile);
    SearchRequest request = rootedSearch(*QueryConfiguration::get(), rootPath, recursive, nameTest(L"*"),
                                         FsLinkSelection::Links, sourceFile);
    request.shape.texts = FsAnswerShape::Texts::FullPaths;
    // Paths joined here, for a reader that does not join them.
    std::shared_ptr<std::deque<std::wstring>> joinedHere;
    const auto prepare = [&links, &joinedHere](FsResultSetReader& reader, const FsAppliedShape& applied) {
        links.threads = applied.threads;
        links.owner = applied.fullPaths ? applied.texts : nullptr;
        if (!links.owner) {
            joinedHere = std::make_shared<std::deque<std::wstring>>();
            links.owner = joinedHere;
        }
        links.paths.reserve(reader.recordCount());
    };
    return runSearch(
        request,
        [&links, &joinedHere](const FsFileInfo& record) {
            if (joinedHere) {
                joinedHere->push_back(std::wstring(record.getPath()).append(record.getName()));
                links.paths.push_back(joinedHere->back());
            } else {
                links.paths.push_back(record.getFullPath());
            }
            return true;
        },
        prepare);
}

} // namespace FssPlugin
