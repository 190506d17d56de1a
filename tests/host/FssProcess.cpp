/*
 * Builds one shell command line from a program and its arguments, with the three standard streams
 * redirected to files in a temporary directory. runFss puts a scanner configuration in front when
 * the caller names none, then relies on runProgram. Nothing is streamed: the input is written
 * before the program starts, and both outputs are read after it ends.
 */
#include "FssProcess.h"

#include "support/ScannerConfiguration.h"
#include "support/TempTree.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace hosttest {

namespace {

// A file that cannot be opened reads as empty text, just like an empty one.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

} // namespace

// A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
// reopens: a'b becomes 'a'\''b'. An empty word becomes '' and still counts as an argument.
std::string shellQuoted(const std::string& word) {
    std::string quoted = "'";
    for (const char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    return quoted + "'";
}

FssRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input) {
    support::TempTree scratch;
    scratch.write("in", input);
    std::string command = "env -u LD_LIBRARY_PATH LC_ALL=C.UTF-8 " + shellQuoted(program);
    for (const auto& argument : arguments)
        command += " " + shellQuoted(argument);
    command += " <" + shellQuoted(scratch.path("in")) + " >" + shellQuoted(scratch.path("out")) + " 2>" +
               shellQuoted(scratch.path("err"));
    FssRun run;
    run.status = support::runCommand(command);
    run.out = readFile(scratch.path("out"));
    run.err = readFile(scratch.path("err"));
    return run;
}

FssRun runFss(const std::vector<std::string>& arguments, const std::string& input) {
    if (std::find(arguments.begin(), arguments.end(), "--scanner-config") != arguments.end())
        return runProgram(fssPath(), arguments, input);
    // Stays in scope until the run is over, because the process is given its file.
    const support::ScannerConfiguration scanner;
    std::vector<std::string> withScanner = {"--scanner-config", scanner.file()};
    withScanner.insert(withScanner.end(), arguments.begin(), arguments.end());
    return runProgram(fssPath(), withScanner, input);
}

std::string fssPath() { return FSS_PATH; }
std::string fakePluginPath() { return FAKE_PLUGIN_PATH; }
std::string silentPluginPath() { return SILENT_PLUGIN_PATH; }
std::string notAPluginPath() { return NOT_A_PLUGIN_PATH; }

// A final newline adds no empty entry: "a\n\nb\n" gives "a", "", "b".
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        result.push_back(line);
    return result;
}

} // namespace hosttest
