/*
 * Makes a directory tree under a new temporary root from short entry texts and removes it on
 * destruction. The constructor creates the root and passes each entry to add(), which makes a
 * link, a file or a directory, with its parents first. The free functions run shell commands and
 * split their output into sorted lines.
 */
#include "support/TempTree.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace support {

namespace {

// Makes each directory that is followed by a slash, so a path ending in one is made in full.
// Results of mkdir are not looked at, since parents often exist already.
void makeParents(const std::string& path) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
}

} // namespace

TempTree::TempTree(const std::vector<std::string>& entries) {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the six X in place, which is why the
    // pattern is a string that can be changed.
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fss-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    m_Root = pattern;
    for (const auto& entry : entries)
        add(entry);
}

TempTree::~TempTree() {
    // Tests may leave mode-000 directories behind; give the owner its rights back first.
    runCommand("chmod -R u+rwx '" + m_Root + "' 2>/dev/null; rm -rf '" + m_Root + "'");
}

std::string TempTree::path(const std::string& relative) const { return m_Root + "/" + relative; }

void TempTree::add(const std::string& entry) {
    // The arrow is looked for first, then "=", then a closing slash; what has none of them is an
    // empty file. An entry with an arrow is a link even if it also holds "=".
    const size_t arrow = entry.find(" -> ");
    if (arrow != std::string::npos) {
        const std::string link = path(entry.substr(0, arrow));
        makeParents(link);
        // Skips the four characters of the arrow. The target is stored as written, so it counts
        // from the link's own directory: "l/target -> ../a/target" leads to a/target. It need not
        // exist.
        if (::symlink(entry.substr(arrow + 4).c_str(), link.c_str()) != 0)
            throw std::runtime_error("symlink failed: " + link);
        return;
    }
    const size_t equals = entry.find('=');
    if (equals != std::string::npos) {
        write(entry.substr(0, equals), entry.substr(equals + 1));
        return;
    }
    if (!entry.empty() && entry.back() == '/') {
        const std::string dir = path(entry.substr(0, entry.size() - 1));
        makeParents(dir + "/");
        return;
    }
    write(entry, "");
}

void TempTree::write(const std::string& relative, const std::string& content) {
    const std::string file = path(relative);
    makeParents(file);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + file);
    out << content;
}

// Gives the command's exit status, or -1 when it could not be started or did not end by itself,
// for instance through a signal.
int runCommand(const std::string& command) {
    const int status = std::system(command.c_str());
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Returns what the command wrote to standard output. Its exit status is dropped, and a pipe that
// cannot be opened gives an empty text.
std::string commandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return output;
    char buffer[65536];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

std::vector<std::string> sortedLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a closing newline adds no empty line:
        // "b\na\n" gives a and b. Empty lines in between are kept.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

} // namespace support
