/*
 * Answers with the paths of the files, links left out, that carry a given name below a root path.
 * Both result operations take the same way: validate, read the properties with their defaults,
 * then let collectUniquePaths fill the vector inside answerFailures. Nothing is kept between
 * calls, so getCachedVectorResult searches anew each time.
 */
#include "FindFilePath.h"

#include "ErrorBoundary.h"
#include "FileSearch.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include "plugin/Results.h"

#include <cstddef>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/FindFilePath";

} // namespace

long FindFilePath::getVectorResult(PluginSDK::StringVector& result) { return getCachedVectorResult(result); }

long FindFilePath::getCachedVectorResult(PluginSDK::StringVector& result) {
    // Cleared before validation, so a refused call leaves an empty list, and no old text counts as
    // already seen in the search.
    result.removeAll();
    const long code = validateProperties();
    if (code != 0)
        return code;

    const wchar_t* name = getProperty(FSS_PLUGIN_PROPERTY_NAME);
    const wchar_t* rootPath = getOptionalProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH, FSS_DEFAULT_ROOT_PATH);
    const bool recursive = recursiveFlag(*this);
    // Unlike the recursive property, this one is not validated: anything but the exact true string
    // gives directories without file names.
    const bool appendFileName =
        isTrueText(getOptionalProperty(FSS_PLUGIN_PROPERTY_FILE_NAME, PLUGIN_RESULT_FALSE));
    // An exception can come after some paths were appended, so the discard step empties the list
    // again.
    return answerFailures(
        L"FindFilePath::getCachedVectorResult()", FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY,
        [&] { return findFilePath(name, rootPath, recursive, appendFileName, result); },
        [&result]() noexcept { result.removeAll(); });
}

// Only an unset name is refused; an empty one passes.
long FindFilePath::validateProperties() const {
    if (getProperty(FSS_PLUGIN_PROPERTY_NAME) == nullptr)
        return FSS_PLUGIN_ERROR_UNSPECIFIED_NAME;
    if (!isValidRecursive(*this))
        return FSS_PLUGIN_ERROR_INVALID_RECURSIVE;
    return 0;
}

const wchar_t* FindFilePath::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) const {
    return optionalProperty(*this, name, defaultValue);
}

long FindFilePath::findFilePath(const wchar_t* name, const wchar_t* rootPath, bool recursive,
                                bool appendFileName, PluginSDK::StringVector& result) const {
    FSS_ASSERT(name != NULL, kSourceFile);
    FSS_ASSERT(rootPath != NULL, kSourceFile);
    const SearchRequest request = rootedSearch(*QueryConfiguration::get(), rootPath, recursive,
                                               nameTest(name), FsLinkSelection::NonLinks, kSourceFile);
    return collectUniquePaths(request, appendFileName, result);
}

} // namespace FssPlugin
