// Runs the built fss as a separate process, in the C.UTF-8 locale and without LD_LIBRARY_PATH.
#pragma once

#include <string>
#include <vector>

namespace hosttest {

struct FssRun {
    int status = -1;
    std::string out;
    std::string err;
};

// `input` becomes standard input. Arguments are passed as they are (bytes), quoted for the shell;
// without a "--scanner-config" of their own they get one that keeps index files in a temporary
// directory.
FssRun runFss(const std::vector<std::string>& arguments, const std::string& input = "");
// Runs any program the same way.
FssRun runProgram(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& input = "");

std::string fssPath();
std::string fakePluginPath();
std::string silentPluginPath();
std::string notAPluginPath();

std::vector<std::string> lines(const std::string& text);
std::string shellQuoted(const std::string& word);

} // namespace hosttest
