#pragma once

#include "ExpressionShape.h"

#include "plugin/String.h"
#include "plugin/StringVector.h"

namespace FssPlugin {

// "FindFilePathEx": like FindFilePath, for one name or a list of names, with include and exclude
// directory lists and a filter; what the caller leaves out comes from the scanner settings.
class FindFilePathEx : public VectorExpression {
public:
    long getVectorResult(PluginSDK::StringVector& result) override;
    virtual long getCachedVectorResult(PluginSDK::StringVector& result);

    long validateProperties() const;
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) const;
    // Each text is null when its property is absent; exactly one of i_Name and i_Names is given.
    long findFilePath(const wchar_t* i_Name, const wchar_t* i_Names, const wchar_t* i_Filter,
                      const wchar_t* i_IncludeDirectories, const wchar_t* i_ExcludeDirectories,
                      bool recursive, bool appendFileName, PluginSDK::StringVector& result) const;
    // A present property text replaces the defaults whole, also when it yields no entry; else the
    // default list when it is not empty; else the default value when one is given. Always 0.
    long getVectorAttribute(const wchar_t* propertyText, const PluginSDK::StringVector& defaultList,
                            const wchar_t* defaultValue, PluginSDK::StringVector& output) const;
};

} // namespace FssPlugin
