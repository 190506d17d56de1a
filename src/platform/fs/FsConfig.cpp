/*
 * Answers configuration lookups from one parsed file shared by the whole process.
 * setConfigurationFile() publishes it under the mutex, and each FsConfig_ORV takes a shared
 * reference when constructed. A later set or clear therefore reaches only objects constructed
 * afterwards; existing ones keep reading the file they started with.
 */
#include "fs/FsConfig.h"

#include "orvcfg/ConfigFile.h"

#include <mutex>

namespace {

std::mutex configurationMutex;
std::shared_ptr<const orvcfg::ConfigFile> configurationFile;

} // namespace

FsConfig::FsConfig() = default;
FsConfig::~FsConfig() = default;

FsConfig_ORV::FsConfig_ORV() {
    std::lock_guard<std::mutex> guard(configurationMutex);
    m_File = configurationFile;
}

FsConfig_ORV::~FsConfig_ORV() = default;

std::string FsConfig_ORV::getValue(const char* section, const char* key, const char* defaultValue) const {
    if (m_File && section != nullptr && key != nullptr)
        if (const std::string* value = m_File->lastValue(section, key))
            return *value;
    return defaultValue != nullptr ? defaultValue : "";
}

// Loading happens before the lock is taken, so constructors do not wait on it. The new file
// replaces the earlier one even when load() answers false.
bool FsConfig_ORV::setConfigurationFile(const std::string& path, std::string& errors) {
    auto file = std::make_shared<orvcfg::ConfigFile>();
    std::vector<std::string> messages;
    const bool clean = file->load(path, messages);
    for (const auto& message : messages)
        errors += message + "\n";
    std::lock_guard<std::mutex> guard(configurationMutex);
    configurationFile = std::move(file);
    return clean;
}

void FsConfig_ORV::clearConfigurationFile() {
    std::lock_guard<std::mutex> guard(configurationMutex);
    configurationFile.reset();
}
