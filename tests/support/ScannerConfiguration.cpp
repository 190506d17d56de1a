/*
 * Keeps live configurations as a stack linked through m_Previous, with the library's process-wide
 * setting following the newest.
 */
#include "support/ScannerConfiguration.h"

#include "fs/FsConfig.h"

#include <gtest/gtest.h>

namespace support {

ScannerConfiguration* ScannerConfiguration::s_Current = nullptr;

ScannerConfiguration::ScannerConfiguration(const std::string& content)
    : m_Tree({"scanner.ini=" + content}), m_Previous(s_Current) {
    // Sections of one name merge, so the key may follow whatever the content ends with.
    if (content.find("cacheDirectory") == std::string::npos)
        m_Tree.write("scanner.ini",
                     content + "\n[fscanner]\ncacheDirectory = " + m_Tree.path("cache") + "\n");
    s_Current = this;
    install();
}

// Objects must go in reverse order of creation, as m_Previous is a plain pointer. This body runs
// before m_Tree is destroyed, so the library is switched over before the directory goes.
ScannerConfiguration::~ScannerConfiguration() {
    s_Current = m_Previous;
    if (m_Previous != nullptr)
        m_Previous->install();
    else
        FsConfig_ORV::clearConfigurationFile();
}

void ScannerConfiguration::install() const {
    std::string errors;
    // A failed load marks the test failed, but the object stays current.
    EXPECT_TRUE(FsConfig_ORV::setConfigurationFile(file(), errors)) << errors;
}

} // namespace support
