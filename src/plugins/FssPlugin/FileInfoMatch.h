#pragma once

#include "ExpressionShape.h"

#include "plugin/String.h"

namespace FssPlugin {

// "FileInfoMatch": true when a file of the given name below the root path has a size, inode or
// time equal to one of the given values.
class FileInfoMatch : public ScalarExpression {
public:
    long getScalarResult(PluginSDK::String& result) override;

    long validateProperties() const;
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) const;
    // 0, the code of a failed query, or FSS_PLUGIN_ERROR_UNSUPPORTED_FIELD once a record was taken.
    long findMatchingFile(const wchar_t* i_Name, const wchar_t* i_RootPath, bool recursive,
                          bool& found) const;
};

} // namespace FssPlugin
