// The scan library's configuration file ([fscanner] section) for the life of the object. One
// made while another lives takes its place until it goes, then gives it back.
//
// A configuration that names no cacheDirectory gets one inside its own temporary directory, so
// that a test never writes index files into the machine's cache directory.
#pragma once

#include "support/TempTree.h"

#include <string>

namespace support {

class ScannerConfiguration {
public:
    // `content` is the whole INI text; a file that does not load fails the current test.
    explicit ScannerConfiguration(const std::string& content = "");
    ScannerConfiguration(const ScannerConfiguration&) = delete;
    ScannerConfiguration& operator=(const ScannerConfiguration&) = delete;
    ~ScannerConfiguration();

    // The file, for a process of its own to read.
    std::string file() const { return m_Tree.path("scanner.ini"); }
    // Whether one is in place now.
    static bool anyInPlace() { return s_Current != nullptr; }

private:
    void install() const;

    TempTree m_Tree;
    ScannerConfiguration* m_Previous;
    static ScannerConfiguration* s_Current;
};

} // namespace support
