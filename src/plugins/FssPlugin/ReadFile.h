// "ReadFile": the whole text of one file as a scalar, trimmed unless `trim` is "false".
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class ReadFile : public ScalarExpression {
public:
    ReadFile();
    ~ReadFile() override;

    long getScalarResult(PluginSDK::String& result) override;

    long validateProperties();
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue);
};

} // namespace FssPlugin
