#include "FindFilePathEx.h"

#include "ErrorBoundary.h"
#include "FileSearch.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include "plugin/Results.h"

#include <cstddef>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/FindFilePathEx";

// Include path when neither the property nor the setting names one: every local file system.
const wchar_t* const kLocalFileSystems = L"$local::*";

} // namespace

long FindFilePathEx::getVectorResult(PluginSDK::StringVector& result) {
    return getCachedVectorResult(result);
}

long FindFilePathEx::getCachedVectorResult(PluginSDK::StringVector& result) {
    result.removeAll();
    const long code = validateProperties();
    if (code != 0)
        return code;

    const bool recursive = recursiveFlag(*this);
    const bool appendFileName =
        isTrueText(getOptionalProperty(FSS_PLUGIN_PROPERTY_FILE_NAME, PLUGIN_RESULT_FALSE));
    return answerFailures(
        L"FindFilePathEx::getCachedVectorResult()", FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY,
        [&] {
            return findFilePath(
                getProperty(FSS_PLUGIN_PROPERTY_NAME), getProperty(FSS_PLUGIN_PROPERTY_NAMES),
                getProperty(FSS_PLUGIN_PROPERTY_FILTER), getProperty(FSS_PLUGIN_PROPERTY_INCLUDE_DIRECTORIES),
                getProperty(FSS_PLUGIN_PROPERTY_EXCLUDE_DIRECTORIES), recursive, appendFileName, result);
        },
        [&result]() noexcept { result.removeAll(); });
}

long FindFilePathEx::validateProperties() const {
    const wchar_t* name = getProperty(FSS_PLUGIN_PROPERTY_NAME);
    const wchar_t* names = getProperty(FSS_PLUGIN_PROPERTY_NAMES);

    long code = 0;
    if (name == nullptr && names == nullptr)
        code = FSS_PLUGIN_ERROR_UNSPECIFIED_NAME;
    // Later tests overwrite earlier codes. With both properties set the code is first
    // WRONG_PROPERTY_VALUE, but if the list also yields no entry it ends as UNSPECIFIED_NAME.
    if (name != nullptr && names != nullptr)
        code = FSS_PLUGIN_ERROR_WRONG_PROPERTY_VALUE;
    if (names != nullptr) {
        // A list text that yields no name (empty, or separators only) is no name at all: the
        // search requires at least one.
        PluginSDK::StringVector entries;
        PluginSDK::VectorString::toVector(names, entries);
        if (entries.size() == 0)
            code = FSS_PLUGIN_ERROR_UNSPECIFIED_NAME;
    }
    if (code != 0)
        return code;

    if (!isValidRecursive(*this))
        return FSS_PLUGIN_ERROR_INVALID_RECURSIVE;
    return 0;
}

const wchar_t* FindFilePathEx::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) const {
    return optionalProperty(*this, name, defaultValue);
}

long FindFilePathEx::getVectorAttribute(const wchar_t* propertyText,
                                        const PluginSDK::StringVector& defaultList,
                                        const wchar_t* defaultValue, PluginSDK::StringVector& output) const {
    // The output must be a different object from defaultList, which this call would otherwise
    // empty before it is copied.
    output.removeAll();
    if (propertyText != nullptr)
        PluginSDK::VectorString::toVector(propertyText, output);
    else if (defaultList.size() > 0)
        output = defaultList;
    else if (defaultValue != nullptr)
        output.addString(defaultValue);
    return 0;
}

long FindFilePathEx::findFilePath(const wchar_t* i_Name, const wchar_t* i_Names, const wchar_t* i_Filter,
                                  const wchar_t* i_IncludeDirectories, const wchar_t* i_ExcludeDirectories,
                                  bool recursive, bool appendFileName,
                                  PluginSDK::StringVector& result) const {
    if (i_Names == nullptr)
        FSS_ASSERT(i_Name != NULL, kSourceFile);
    else
        FSS_ASSERT(i_Name == NULL, kSourceFile);

    const QueryConfiguration* settings = QueryConfiguration::get();
    SearchRequest request;
    request.applyAssumeAutoFS = false;
    getVectorAttribute(i_IncludeDirectories, settings->m_IncludeDirectory, kLocalFileSystems,
                       request.includePaths);
    getVectorAttribute(i_ExcludeDirectories, settings->m_ExcludeDirectory, nullptr, request.excludePaths);
    request.recursive = recursive;
    request.shape.links = FsLinkSelection::NonLinks;
    request.sourceFile = kSourceFile;

    if (i_Names == nullptr) {
        request.queryText = nameTest(i_Name);
    } else {
        PluginSDK::StringVector values;
        getVectorAttribute(i_Names, PluginSDK::StringVector(), nullptr, values);
        FSS_ASSERT(values.size() > 0, kSourceFile);
        request.queryText = nameListTest(values);
    }
    appendFilterClause(request.queryText, i_Filter != nullptr ? i_Filter : settings->m_Filter());

    return collectUniquePaths(request, appendFileName, result);
}

} // namespace FssPlugin
