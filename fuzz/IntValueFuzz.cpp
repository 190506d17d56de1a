/*
 * Gives fuzzed text to the integer reader of the settings and aborts when a number it takes does
 * not print back as the same text, so taking "+7" as 7 would abort.
 */
#include "FssPluginConstants.h"
#include "QueryConfiguration.h"

#include "base/LosslessText.h"
#include "plugin/Configuration.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const FssPlugin::QueryConfiguration* settings = [] {
        PluginSDK::Configuration::create(FSS_PLUGIN_NAME);
        return FssPlugin::QueryConfiguration::get();
    }();
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::wstring text = base::bytesToWide(bytes.c_str());
    // The text "12345" gives the same value as the fallback, so it passes unchecked.
    const int value = settings->getIntValue(text.c_str(), 12345);
    // Whatever is taken must print back as the same text.
    if (value != 12345 && std::to_wstring(value) != text)
        std::abort();
    return 0;
}
