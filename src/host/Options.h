// The command line of fss, parsed without side effects.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace host {

using NamedValue = std::pair<std::wstring, std::wstring>;

enum class Mode { Evaluate, Batch, Info, Help, Version };

struct Options {
    Mode mode = Mode::Evaluate;
    std::string pluginPath; // empty: the plug-in installed beside fss
    std::vector<std::string> configFiles;
    std::vector<NamedValue> settings; // --set, in command-line order, applied after the files
    std::string scannerConfigFile;
    bool json = false;
    bool nulSeparated = false;
    bool quiet = false;                     // no trace notices or request warnings on standard error
    std::optional<std::string> traceTarget; // "-" is standard error
    int traceLevel = 3;
    std::string batchSource; // "-" is standard input
    unsigned threads = 1;
    std::wstring expression; // Info, Help: the expression described, if any
    // Each name once, in order of first appearance; repeated values joined with U+0091.
    std::vector<NamedValue> properties;
};

struct ParsedCommandLine {
    std::optional<Options> options;
    std::string error; // set when options is empty
};

// `arguments` excludes the program name. Words are bytes in the locale's encoding and become
// wide text by the lossless rule.
ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments);

// Splits "NAME=VALUE" at its first "="; empty for a word without "=" or with an empty name.
std::optional<NamedValue> splitAssignment(const std::string& word);

// Appends `value` to the property `name`, joining a repeated name's values with U+0091.
void addProperty(std::vector<NamedValue>& properties, std::wstring name, const std::wstring& value);

const char* usageText();

} // namespace host
