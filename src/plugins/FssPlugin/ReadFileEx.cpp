#include "ReadFileEx.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "plugin/Results.h"

#include <string>
#include <utility>

namespace FssPlugin {

ReadFileEx::ReadFileEx() { Trace trace(tracer(), "ReadFileEx::ReadFileEx()"); }

ReadFileEx::~ReadFileEx() { Trace trace(tracer(), "ReadFileEx::~ReadFileEx()"); }

long ReadFileEx::validateProperties() { return validatePathAndTrim(*this); }

const wchar_t* ReadFileEx::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
    return optionalProperty(*this, name, defaultValue);
}

long ReadFileEx::getVectorResult(PluginSDK::StringVector& result) {
    Trace trace(tracer(), "ReadFileEx::getVectorResult()");
    const long invalid = validateProperties();
    if (invalid != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "Properties are incorrect" << FSS_END;
        return invalid;
    }
    const wchar_t* path = getProperty(FSS_PLUGIN_PROPERTY_PATH);
    const bool trimOff = isTrimOff(getOptionalProperty(FSS_PLUGIN_PROPERTY_TRIM, PLUGIN_RESULT_TRUE));
    const wchar_t* fileType = getOptionalProperty(FSS_PLUGIN_PROPERTY_FILETYPE, nullptr);

    PluginSDK::String content;
    const long code = readFileContent(path, fileType, ReadingVariant::ReadFileEx, trace, content);

    std::wstring lines = content.str();
    for (const wchar_t* line = gettoken(lines.data(), L'\n', 0); line != nullptr;
         line = gettoken(nullptr, L'\n', 0)) {
        if (trimOff) {
            result.addString(line);
        } else if (*line != L'\0') {
            PluginSDK::String entry(line);
            entry.trim();
            result.addString(std::move(entry));
        }
    }
    return code;
}

} // namespace FssPlugin
