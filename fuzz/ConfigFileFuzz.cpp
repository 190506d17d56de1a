/*
 * Parses arbitrary bytes as a configuration text, then looks up each key of each section found, so
 * the lookups meet odd input too.
 */
#include "orvcfg/ConfigFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    orvcfg::ConfigFile file;
    std::vector<std::string> errors;
    file.parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.ini", errors);
    for (const auto& section : file.sections())
        for (const auto& entry : section.entries)
            file.values(section.name, entry.key);
    return 0;
}
