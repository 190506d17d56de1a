#include "ReadFile.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "plugin/Results.h"

#include <utility>

namespace FssPlugin {

ReadFile::ReadFile() { Trace trace(tracer(), "ReadFile::ReadFile()"); }

ReadFile::~ReadFile() { Trace trace(tracer(), "ReadFile::~ReadFile()"); }

long ReadFile::validateProperties() { return validatePathAndTrim(*this); }

const wchar_t* ReadFile::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
    return optionalProperty(*this, name, defaultValue);
}

long ReadFile::getScalarResult(PluginSDK::String& result) {
    Trace trace(tracer(), "ReadFile::getScalarResult(PluginSDK::String &");
    const long invalid = validateProperties();
    if (invalid != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "Properties are incorrect" << FSS_END;
        return invalid;
    }
    const wchar_t* path = getProperty(FSS_PLUGIN_PROPERTY_PATH);
    const wchar_t* trim = getOptionalProperty(FSS_PLUGIN_PROPERTY_TRIM, PLUGIN_RESULT_TRUE);
    const wchar_t* fileType = getOptionalProperty(FSS_PLUGIN_PROPERTY_FILETYPE, nullptr);

    PluginSDK::String content;
    const long code = readFileContent(path, fileType, ReadingVariant::ReadFile, trace, content);
    if (!isTrimOff(trim))
        content.trim();
    result = std::move(content);
    return code;
}

} // namespace FssPlugin
