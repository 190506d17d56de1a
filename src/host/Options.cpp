/*
 * Turns the argument words into either a filled Options or one error text. Words are taken left to
 * right: each is sorted into a positional, a long option or a cluster of short ones, and the
 * options go through one table and one switch that store their effect. Rules that depend on
 * several options together wait until the last word has been taken, so options may stand in any
 * order and also after the expression. The first error stops the parse, and the half-filled
 * Options is then dropped. The splitting and joining of NAME=VALUE words are plain functions that
 * the parser shares with callers outside.
 */
#include "Options.h"

#include "base/LosslessText.h"
#include "plugin/StringVector.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace host {

namespace {

// One value for each row of kOptionSpecs, and one case in apply(). A new option needs all three,
// and its line in usageText().
enum class OptionId {
    Plugin,
    Config,
    Set,
    ScannerConfig,
    Json,
    Nul,
    Quiet,
    Trace,
    TraceLevel,
    Batch,
    Threads,
    Info,
    Version,
    Help
};

struct OptionSpec {
    const char* longName; // without the leading "--"
    char shortName;       // 0: none
    bool takesValue;
    OptionId id;
};

// Rows that take a value have no short name, and takeShorts() relies on it: it hands every short
// option an empty value without looking at takesValue.
const OptionSpec kOptionSpecs[] = {
    {"plugin", 0, true, OptionId::Plugin},
    {"config", 0, true, OptionId::Config},
    {"set", 0, true, OptionId::Set},
    {"scanner-config", 0, true, OptionId::ScannerConfig},
    {"json", 0, false, OptionId::Json},
    {"null", '0', false, OptionId::Nul},
    {"quiet", 'q', false, OptionId::Quiet},
    {"trace", 0, true, OptionId::Trace},
    {"trace-level", 0, true, OptionId::TraceLevel},
    {"batch", 0, true, OptionId::Batch},
    {"threads", 0, true, OptionId::Threads},
    {"info", 0, false, OptionId::Info},
    {"version", 'V', false, OptionId::Version},
    {"help", 'h', false, OptionId::Help},
};

// Matches whole names, case-sensitively; an abbreviation such as "--vers" is unknown.
const OptionSpec* findLong(const std::string& name) {
    for (const auto& option : kOptionSpecs)
        if (name == option.longName)
            return &option;
    return nullptr;
}

const OptionSpec* findShort(char name) {
    // The test against 0 keeps a NUL character from matching the first row that has no short name.
    for (const auto& option : kOptionSpecs)
        if (option.shortName != 0 && option.shortName == name)
            return &option;
    return nullptr;
}

// Decimal, with both bounds included. Leading blanks and a sign pass, as strtol skips them;
// anything after the digits is refused, so "3x" yields nothing. The empty text is turned away
// first because strtol would read it as 0 with `end` at the terminator, which looks like success.
std::optional<long> parseInteger(const std::string& text, long low, long high) {
    if (text.empty())
        return std::nullopt;
    // strtol sets errno on overflow but never clears it, so a value left from an earlier call
    // would refuse a good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high)
        return std::nullopt;
    return value;
}

// Good for one parse(): the state builds up in the members and the options are moved out at the
// end. It keeps a reference to the arguments, which must outlive it.
class CommandLineParser {
public:
    explicit CommandLineParser(const std::vector<std::string>& arguments) : m_Arguments(arguments) {}

    ParsedCommandLine parse() {
        // The index is a member because takeLong() moves it on when an option's value is the next
        // word.
        for (m_Index = 0; m_Index < m_Arguments.size() && m_Error.empty(); ++m_Index) {
            const std::string& word = m_Arguments[m_Index];
            // A lone "-" and an empty word are positionals; after "--" so is everything, which
            // lets an expression or property begin with a dash.
            if (m_OptionsEnded || word == "-" || word.empty() || word[0] != '-')
                takePositional(word);
            else if (word == "--")
                m_OptionsEnded = true;
            else if (word.compare(0, 2, "--") == 0)
                takeLong(word.substr(2));
            else
                takeShorts(word);
        }
        if (m_Error.empty())
            checkCombination();
        ParsedCommandLine result;
        if (m_Error.empty())
            result.options = std::move(m_Options);
        else
            result.error = m_Error;
        return result;
    }

private:
    void takeLong(const std::string& body) {
        // The first "=" ends the name, so "--set=A=B" gives the name "set" and the value "A=B".
        // Without one, substr takes the whole body.
        const size_t equals = body.find('=');
        const std::string name = body.substr(0, equals);
        const OptionSpec* option = findLong(name);
        if (option == nullptr) {
            m_Error = "unknown option '--" + name + "'";
            return;
        }
        // An "=" counts as a value even with nothing after it: "--json=" is refused, and
        // "--plugin=" stores an empty path.
        if (equals != std::string::npos) {
            if (!option->takesValue) {
                m_Error = "option '--" + name + "' takes no value";
                return;
            }
            apply(*option, body.substr(equals + 1));
        } else if (option->takesValue) {
            if (m_Index + 1 >= m_Arguments.size()) {
                m_Error = "option '--" + name + "' needs a value";
                return;
            }
            // The next word is taken whatever it looks like. That makes "--batch -" work, but
            // "--trace --json" also names a trace target "--json".
            apply(*option, m_Arguments[++m_Index]);
        } else {
            apply(*option, std::string());
        }
    }

    void takeShorts(const std::string& word) {
        // "-q0" sets both options; the first unknown letter ends the cluster.
        for (size_t i = 1; i < word.size() && m_Error.empty(); ++i) {
            const OptionSpec* option = findShort(word[i]);
            if (option == nullptr)
                m_Error = std::string("unknown option '-") + word[i] + "'";
            else
                apply(*option, std::string());
        }
    }

    void takePositional(const std::string& word) {
        // Only the first positional before "--" can be the help word: in "help help" the second is
        // the expression, and "-- help" evaluates an expression of that name.
        if (!m_HaveExpression && !m_HelpWord && !m_OptionsEnded && word == "help") {
            m_HelpWord = true;
            return;
        }
        if (!m_HaveExpression) {
            m_Options.expression = base::bytesToWide(word);
            m_HaveExpression = true;
            return;
        }
        auto property = splitAssignment(word);
        if (!property) {
            m_Error = "PROPERTY=VALUE expected, got '" + word + "'";
            return;
        }
        addProperty(m_Options.properties, std::move(property->first), property->second);
    }

    void setMode(Mode mode, const char* option) {
        // Checks for an earlier mode option, not just the mode, since the default Evaluate was not
        // asked for and may be replaced. Repeating the same option is fine; with two --batch the
        // later source wins.
        if (m_ModeOption != nullptr && m_Options.mode != mode) {
            m_Error = std::string("options '") + m_ModeOption + "' and '" + option + "' exclude each other";
            return;
        }
        m_Options.mode = mode;
        m_ModeOption = option;
    }

    // The value of a numeric option; none after an error that names the option and its range.
    std::optional<long> integerValue(const OptionSpec& option, const std::string& value, long low,
                                     long high) {
        const auto number = parseInteger(value, low, high);
        if (!number)
            m_Error = std::string("--") + option.longName + " expects a number from " + std::to_string(low) +
                      " to " + std::to_string(high) + ", got '" + value + "'";
        return number;
    }

    void apply(const OptionSpec& option, const std::string& value) {
        switch (option.id) {
        case OptionId::Plugin:
            m_Options.pluginPath = value;
            break;
        case OptionId::Config:
            m_Options.configFiles.push_back(value);
            break;
        case OptionId::Set:
            if (auto setting = splitAssignment(value))
                m_Options.settings.push_back(std::move(*setting));
            else
                m_Error = "--set expects KEY=VALUE, got '" + value + "'";
            break;
        case OptionId::ScannerConfig:
            m_Options.scannerConfigFile = value;
            break;
        case OptionId::Json:
            m_Options.json = true;
            break;
        case OptionId::Nul:
            m_Options.nulSeparated = true;
            break;
        case OptionId::Quiet:
            m_Options.quiet = true;
            break;
        case OptionId::Trace:
            m_Options.traceTarget = value;
            break;
        case OptionId::TraceLevel:
            // The range check makes the narrowing cast lossless, here and for the threads.
            if (auto level = integerValue(option, value, 0, 3))
                m_Options.traceLevel = static_cast<int>(*level);
            break;
        case OptionId::Batch:
            setMode(Mode::Batch, "--batch");
            m_Options.batchSource = value;
            break;
        case OptionId::Threads:
            if (auto threads = integerValue(option, value, 1, 256))
                m_Options.threads = static_cast<unsigned>(*threads);
            m_ThreadsGiven = true;
            break;
        case OptionId::Info:
            setMode(Mode::Info, "--info");
            break;
        case OptionId::Version:
            setMode(Mode::Version, "--version");
            break;
        case OptionId::Help:
            setMode(Mode::Help, "--help");
            break;
        }
    }

    // Runs once all words are taken without error. Branch order matters: the later tests count on
    // the modes already dealt with above them.
    void checkCombination() {
        if (m_HelpWord) {
            if (m_ModeOption != nullptr)
                m_Error = std::string("'help' and '") + m_ModeOption + "' exclude each other";
            else if (!m_Options.properties.empty())
                m_Error = "'help' takes one expression name";
            else
                m_Options.mode = m_HaveExpression ? Mode::Info : Mode::Help;
            return;
        }
        const Mode mode = m_Options.mode;
        // These two accept whatever else was given, so "--version -0" is no error.
        if (mode == Mode::Help || mode == Mode::Version)
            return;
        if (mode == Mode::Evaluate && !m_HaveExpression)
            m_Error = "no expression given";
        else if (mode == Mode::Info && !m_Options.properties.empty())
            m_Error = "'--info' takes one expression name and no properties";
        else if (mode != Mode::Evaluate && mode != Mode::Info && m_HaveExpression)
            m_Error = std::string("'") + m_ModeOption + "' takes no expression";
        else if (m_ThreadsGiven && mode != Mode::Batch)
            m_Error = "--threads applies only to --batch";
        else if (m_Options.nulSeparated && (mode != Mode::Evaluate || m_Options.json))
            m_Error = "-0 applies only to the plain output of one expression";
    }

    const std::vector<std::string>& m_Arguments;
    size_t m_Index = 0;
    Options m_Options;
    std::string m_Error;
    // Points to the string literal given to setMode(); null while no mode option was seen, so
    // messages may use it only in a mode that an option chose.
    const char* m_ModeOption = nullptr;
    bool m_OptionsEnded = false;
    // Kept apart from the text, as an empty word also counts as an expression.
    bool m_HaveExpression = false;
    bool m_HelpWord = false; // "help" came where the expression would
    // Needed because "--threads 1" equals the default and is still refused without --batch.
    bool m_ThreadsGiven = false;
};

} // namespace

std::optional<NamedValue> splitAssignment(const std::string& word) {
    const size_t equals = word.find('=');
    // Only an empty name is refused: "A=" gives an empty value, and "A=B=C" splits into "A" and
    // "B=C".
    if (equals == std::string::npos || equals == 0)
        return std::nullopt;
    return NamedValue(base::bytesToWide(word.substr(0, equals)), base::bytesToWide(word.substr(equals + 1)));
}

void addProperty(std::vector<NamedValue>& properties, std::wstring name, const std::wstring& value) {
    // Names are compared exactly, case included. A linear search keeps the order of first
    // appearance.
    const auto existing = std::find_if(properties.begin(), properties.end(),
                                       [&](const NamedValue& property) { return property.first == name; });
    if (existing == properties.end()) {
        properties.emplace_back(std::move(name), value);
        return;
    }
    // The separator is added even when a value is empty, so "P=" followed by "P=b" gives an empty
    // entry and then "b".
    existing->second.push_back(PluginSDK::LIST_SEPARATOR);
    existing->second += value;
}

ParsedCommandLine parseCommandLine(const std::vector<std::string>& arguments) {
    return CommandLineParser(arguments).parse();
}

// Written by hand, not built from kOptionSpecs; names, ranges and defaults such as trace level 3
// have to be changed here too.
const char* usageText() {
    return "Usage: fss [OPTIONS] EXPRESSION [PROPERTY=VALUE ...]\n"
           "       fss [OPTIONS] --batch FILE|-\n"
           "       fss [OPTIONS] --info\n"
           "       fss help [EXPRESSION|filter|settings]   (--info EXPRESSION: as help EXPRESSION)\n"
           "\n"
           "Evaluates expressions of the file-system scanner plug-in.\n"
           "A property given more than once is joined into one list (entries separated by U+0091).\n"
           "\n"
           "Options:\n"
           "  --plugin PATH          plug-in library (default: the one installed beside fss)\n"
           "  --config FILE          host configuration (INI); section [FSScanner] holds the settings\n"
           "  --set KEY=VALUE        one more plug-in setting (repeatable)\n"
           "  --scanner-config FILE  the scan library's configuration (INI, section [fscanner])\n"
           "  --json                 print the result as one JSON object\n"
           "  -0, --null             end each entry of the result with NUL instead of a newline\n"
           "  --batch FILE|-         evaluate one JSON request per input line\n"
           "  --threads N            evaluate the batch on N threads (output stays in input order)\n"
           "  --info [EXPRESSION]    print the plug-in's name, version and expression names,\n"
           "                         or the properties of one expression\n"
           "  -q, --quiet            do not show the trace's errors and warnings on standard error\n"
           "  --trace FILE|-         write the trace to FILE ('-': standard error)\n"
           "  --trace-level N        0 nothing, 1 errors, 2 warnings, 3 progress (default 3)\n"
           "  -V, --version          print the version of fss\n"
           "  -h, --help             print this help\n"
           "\n"
           "Exit status: 0 success; 1 the expression answered an error code, or a root, include\n"
           "directory or file that the request named could not be searched or read (batch: a line was\n"
           "bad input), or the output could not be written; 2 usage error (a refused --set included),\n"
           "unknown expression, or a plug-in that cannot be loaded or initialised.\n"
           "\n"
           "fss help filter: the filter language; fss help settings: the settings; man fss: all of it.\n";
}

} // namespace host
