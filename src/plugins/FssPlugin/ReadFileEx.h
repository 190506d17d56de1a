// "ReadFileEx": the lines of one file, appended to the vector in file order. Unless `trim` is
// "false", each line is trimmed and lines without characters are left out.
#pragma once

#include "ExpressionShape.h"

namespace FssPlugin {

class ReadFileEx : public VectorExpression {
public:
    ReadFileEx();
    ~ReadFileEx() override;

    long getVectorResult(PluginSDK::StringVector& result) override;

    long validateProperties();
    const wchar_t* getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue);
};

} // namespace FssPlugin
