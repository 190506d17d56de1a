#include "PropertyValue.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "base/String.h"
#include "base/TextHelpers.h"

#include <cstdlib>
#include <string>

namespace FssPlugin {

namespace {

// The name as the file's text would hold it: through the multibyte encoding, as native content
// is decoded. A name that encoding cannot represent is searched for as given.
String searchedName(const wchar_t* propertyName) {
    char* narrowName = i_wcstombs(propertyName);
    const String name = narrowName != nullptr ? String(narrowName) : String(propertyName);
    std::free(narrowName);
    return name;
}

} // namespace

PropertyValue::PropertyValue() { Trace trace(tracer(), "PropertyValue::PropertyValue()"); }

PropertyValue::~PropertyValue() { Trace trace(tracer(), "PropertyValue::~PropertyValue()"); }

long PropertyValue::validateProperties() {
    Trace trace(tracer());
    if (getProperty(FSS_PLUGIN_PROPERTY_PATH) == nullptr) {
        FSS_TRACE(trace, TRACE_ERROR) << "unspecified path" << FSS_END;
        return FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH;
    }
    if (getProperty(FSS_PLUGIN_PROPERTY_PROPERTYNAME) == nullptr) {
        FSS_TRACE(trace, TRACE_ERROR) << "unspecified property name" << FSS_END;
        return FSS_PLUGIN_ERROR_UNSPECIFIED_PROP_NAME;
    }
    return 0;
}

const wchar_t* PropertyValue::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
    return optionalProperty(*this, name, defaultValue);
}

long PropertyValue::getScalarResult(PluginSDK::String& result) {
    Trace trace(tracer(), "PropertyValue::getScalarResult(PluginSDK::String &");
    const long invalid = validateProperties();
    if (invalid != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "Properties are incorrect" << FSS_END;
        result = L"";
        return invalid;
    }
    const wchar_t* path = getProperty(FSS_PLUGIN_PROPERTY_PATH);
    const String name = searchedName(getProperty(FSS_PLUGIN_PROPERTY_PROPERTYNAME));
    const wchar_t* fileType = getOptionalProperty(FSS_PLUGIN_PROPERTY_FILETYPE, nullptr);

    PluginSDK::String content;
    const long code = readFileContent(path, fileType, ReadingVariant::PropertyValue, trace, content);

    std::wstring lines = content.str();
    String value;
    wchar_t* state = nullptr;
    for (wchar_t* token = i_wcstok(lines.data(), L"\n", &state); token != nullptr;
         token = i_wcstok(nullptr, L"\n", &state)) {
        const String line(token);
        if (line.indexOf(name, 0) < 0)
            continue;
        const int equals = line.indexOf(L'=', 0);
        value = line.substring(equals + 1, line.length() - 1);
    }
    result = value.c_str();
    result.trim();
    return code;
}

} // namespace FssPlugin
