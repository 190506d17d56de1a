/*
 * Puts a scanner configuration into force for the lifetime of one object.
 */
#include "support/ScannerConfiguration.h"

#include "fs/FsConfig.h"

#include <gtest/gtest.h>

namespace support {

// The text after the first "=" becomes the file's content, so the content may hold further ones.
ScannerConfiguration::ScannerConfiguration(const std::string& content) : m_Tree({"scanner.ini=" + content}) {
    std::string errors;
    EXPECT_TRUE(FsConfig_ORV::setConfigurationFile(m_Tree.path("scanner.ini"), errors)) << errors;
}

ScannerConfiguration::~ScannerConfiguration() { FsConfig_ORV::clearConfigurationFile(); }

} // namespace support
