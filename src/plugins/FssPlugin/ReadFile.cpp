#include "ReadFile.h"

#include "ErrorBoundary.h"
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
    if (const long invalid = validateForResult(*this, trace))
        return invalid;
    const ContentProperties properties = contentProperties(*this);
    return answerFailures(
        L"ReadFile::getScalarResult(PluginSDK::String &", FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE,
        [&] {
            PluginSDK::String content;
            const long code = readFileContent(properties.path, properties.fileType, ReadingVariant::ReadFile,
                                              trace, content);
            if (!properties.trimOff)
                content.trim();
            result = std::move(content);
            return code;
        },
        [&result]() noexcept { result = PluginSDK::String(); });
}

} // namespace FssPlugin
