#include "plugin/StringVector.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The input read as 32-bit code points, as a host would hand a list text over.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::wstring text(size / sizeof(wchar_t), L'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t value = 0;
        for (size_t b = 0; b < sizeof(wchar_t); ++b)
            value |= static_cast<uint32_t>(data[i * sizeof(wchar_t) + b]) << (8 * b);
        text[i] = static_cast<wchar_t>(value % 0x110000u);
    }
    PluginSDK::StringVector entries;
    PluginSDK::VectorString::toVector(text.c_str(), entries);
    for (int i = 0; i < entries.size(); ++i)
        if (entries[i].length() == 0)
            std::abort(); // empty pieces are never entries
    return 0;
}
