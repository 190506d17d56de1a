// The scan library's configuration file ([fscanner] section) for the life of the object.
#pragma once

#include "support/TempTree.h"

#include <string>

namespace support {

class ScannerConfiguration {
public:
    // `content` is the whole INI text; a file that does not load fails the current test.
    explicit ScannerConfiguration(const std::string& content);
    ScannerConfiguration(const ScannerConfiguration&) = delete;
    ScannerConfiguration& operator=(const ScannerConfiguration&) = delete;
    ~ScannerConfiguration();

private:
    TempTree m_Tree;
};

} // namespace support
