// INI-style configuration files: "[section]", "key = value", "#" or ";" comments, repeated
// keys kept in order. Section and key names are case significant.
#pragma once

#define ORVCFG_API __attribute__((visibility("default")))

#include <string>
#include <string_view>
#include <vector>

namespace orvcfg {

struct Entry {
    std::string key;
    std::string value;
    int line = 0;
};

struct Section {
    std::string name;
    std::vector<Entry> entries;
};

class ORVCFG_API ConfigFile {
public:
    // Reads `text`; every malformed line adds "FILE:LINE: reason" to `errors` and is skipped.
    // Answers true when no line was malformed.
    bool parse(std::string_view text, const std::string& fileName, std::vector<std::string>& errors);
    // Reads a file; a file that cannot be read adds "FILE: reason" and answers false.
    bool load(const std::string& path, std::vector<std::string>& errors);

    const std::vector<Section>& sections() const { return m_Sections; }
    const Section* section(std::string_view name) const;
    // Every value of the key in the section, in file order (sections of the same name merge).
    std::vector<std::string> values(std::string_view section, std::string_view key) const;
    // The last value of the key, or null.
    const std::string* lastValue(std::string_view section, std::string_view key) const;

private:
    std::vector<Section> m_Sections;
};

} // namespace orvcfg
