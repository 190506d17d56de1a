// PropertyValue's line search through the expression itself. Input: one byte choosing the mode
// (low bit set: utf8), the property name up to the first newline, then the file's bytes.
#include "MemoryFile.h"

#include "FssPluginConstants.h"
#include "PropertyValue.h"

#include "base/LosslessText.h"

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::MemoryFile* file = [] {
        std::setlocale(LC_ALL, "C.UTF-8");
        return new fuzzing::MemoryFile;
    }();
    if (size < 1)
        return 0;
    const bool utf8 = (data[0] & 1) != 0;
    const uint8_t* const begin = data + 1;
    const uint8_t* const end = data + size;
    const uint8_t* const newline = std::find(begin, end, '\n');
    const std::string name(begin, newline);
    const uint8_t* const content = newline == end ? end : newline + 1;
    file->write(content, static_cast<size_t>(end - content));

    const std::wstring path = base::bytesToWide(file->path().c_str());
    const std::wstring wideName = base::bytesToWide(name.c_str());
    FssPlugin::PropertyValue expression;
    expression.setProperty(FSS_PLUGIN_PROPERTY_PATH, path.c_str());
    expression.setProperty(FSS_PLUGIN_PROPERTY_PROPERTYNAME, wideName.c_str());
    if (utf8)
        expression.setProperty(FSS_PLUGIN_PROPERTY_FILETYPE, L"utf8");
    PluginSDK::String result;
    if (expression.getScalarResult(result) != 0)
        std::abort(); // a regular file always opens
    if (result.length() > static_cast<int>(end - content))
        std::abort(); // the value is a part of the file's text
    return 0;
}
