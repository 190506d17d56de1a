// "PropertyValue": in a file of name=value lines, the trimmed text after the first '=' of the
// last line that contains `propertyName` anywhere (exact case); a line without '=' gives all of
// itself.
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class PropertyValue : public ScalarExpression {
public:
    PropertyValue();
    ~PropertyValue() override;

    long getScalarResult(PluginSDK::String& result) override;

    long validateProperties();
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue);
};

} // namespace FssPlugin
