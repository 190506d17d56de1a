/*
 * Turns INI-style text into sections with their entries and answers lookups on them. load reads a
 * whole file and hands it to parse, which appends to m_Sections, so several files can be read into
 * one object. Sections of the same name stay separate in the list; values and lastValue merge them
 * while searching. Pointers handed out lead into m_Sections and may not survive a later parse or
 * load.
 */
#include "orvcfg/ConfigFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace orvcfg {

namespace {

std::string_view trimmed(std::string_view text) {
    // Carriage return counts as a blank, so a line ending in CRLF loses it here.
    const char* blanks = " \t\r\f\v";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

} // namespace

bool ConfigFile::parse(std::string_view text, const std::string& fileName, std::vector<std::string>& errors) {
    bool clean = true;
    auto report = [&](int line, const char* reason) {
        errors.push_back(fileName + ":" + std::to_string(line) + ": " + reason);
        clean = false;
    };
    Section* current = nullptr;
    int lineNumber = 0;
    size_t start = 0;
    // Equality is included so that the piece after the last newline is read too; when the text
    // ends in a newline, that piece is empty and skipped.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        ++lineNumber;
        const std::string_view line = trimmed(text.substr(start, end - start));
        start = end + 1;
        if (line.empty() || line.front() == '#' || line.front() == ';')
            continue;
        if (line.front() == '[') {
            // A lone "[" fails here as well, so the line has at least two characters when size() -
            // 2 is computed below.
            if (line.back() != ']') {
                report(lineNumber, "section header without closing ']'");
                continue;
            }
            const std::string_view name = trimmed(line.substr(1, line.size() - 2));
            if (name.empty()) {
                report(lineNumber, "empty section name");
                continue;
            }
            m_Sections.push_back(Section{std::string(name), {}});
            // Set anew after each push_back, which may have moved the sections.
            current = &m_Sections.back();
            continue;
        }
        // The first '=' splits the line: "a = b=c" gives key "a" and value "b=c", and "a =" gives
        // an empty value.
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos) {
            report(lineNumber, "expected 'key = value'");
            continue;
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        if (key.empty()) {
            report(lineNumber, "empty key");
            continue;
        }
        if (current == nullptr) {
            report(lineNumber, "key outside of any section");
            continue;
        }
        current->entries.push_back(
            Entry{std::string(key), std::string(trimmed(line.substr(equals + 1))), lineNumber});
    }
    return clean;
}

bool ConfigFile::load(const std::string& path, std::vector<std::string>& errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors.push_back(path + ": cannot open: " + std::strerror(errno));
        return false;
    }
    std::ostringstream content;
    // An empty file sets the fail bit of content, not of in, and so parses as a file without
    // sections.
    content << in.rdbuf();
    if (in.bad()) {
        errors.push_back(path + ": cannot read");
        return false;
    }
    return parse(content.str(), path, errors);
}

const Section* ConfigFile::section(std::string_view name) const {
    for (const auto& candidate : m_Sections)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

std::vector<std::string> ConfigFile::values(std::string_view sectionName, std::string_view key) const {
    std::vector<std::string> result;
    for (const auto& candidate : m_Sections)
        if (candidate.name == sectionName)
            for (const auto& entry : candidate.entries)
                if (entry.key == key)
                    result.push_back(entry.value);
    return result;
}

// The search runs to the end, so a later entry wins: after "k = 1" and "k = 2" the result points
// at "2".
const std::string* ConfigFile::lastValue(std::string_view sectionName, std::string_view key) const {
    const std::string* result = nullptr;
    for (const auto& candidate : m_Sections)
        if (candidate.name == sectionName)
            for (const auto& entry : candidate.entries)
                if (entry.key == key)
                    result = &entry.value;
    return result;
}

} // namespace orvcfg
