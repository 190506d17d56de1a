// A temporary directory tree for tests, removed when the object goes away.
//
//     TempTree tree({"dir/", "dir/file", "dir/link -> file", "data.txt=hello\n"});
//
// "x/" makes a directory, "x -> target" a symbolic link, "x=content" a file with that content,
// anything else an empty file. Parent directories are made as needed.
#pragma once

#include <string>
#include <vector>

namespace support {

class TempTree {
public:
    explicit TempTree(const std::vector<std::string>& entries = {});
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;
    ~TempTree();

    // The root, without a trailing "/".
    const std::string& root() const { return m_Root; }
    // root() + "/" + relative
    std::string path(const std::string& relative) const;

    void add(const std::string& entry);
    void write(const std::string& relative, const std::string& content);

private:
    std::string m_Root;
};

// Runs a shell command; answers its exit status (or -1).
int runCommand(const std::string& command);
// Output of a shell command.
std::string commandOutput(const std::string& command);
// Sorted lines of a text.
std::vector<std::string> sortedLines(const std::string& text);

} // namespace support
