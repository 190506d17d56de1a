#pragma once

#include "ExpressionShape.h"

#include "plugin/String.h"
#include "plugin/StringVector.h"

namespace FssPlugin {

// "FindFilePath": the directories (or full paths) of the files of one name below one root path.
class FindFilePath : public VectorExpression {
public:
    long getVectorResult(PluginSDK::StringVector& result) override;
    virtual long getCachedVectorResult(PluginSDK::StringVector& result);

    long validateProperties() const;
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) const;
    long findFilePath(const wchar_t* name, const wchar_t* rootPath, bool recursive, bool appendFileName,
                      PluginSDK::StringVector& result) const;
};

} // namespace FssPlugin
