#pragma once

#include "fs/Export.h"
#include "fs/FsGlue.h"

#include <memory>
#include <string>

namespace orvcfg {
class ConfigFile;
}

class FS_API FsConfig {
public:
    FsConfig();
    FsConfig(const FsConfig&) = delete;
    FsConfig& operator=(const FsConfig&) = delete;
    virtual ~FsConfig();

    // The configured value, or `defaultValue` when the key is not set.
    virtual std::string getValue(const char* section, const char* key, const char* defaultValue) const = 0;

    // Set by the embedding program before it loads a provider with this configuration.
    FsGlue* m_Glue = nullptr;
};

// The scanner configuration read from an INI file. The embedding program names the file once
// per process with setConfigurationFile; without one every key answers its default.
class FS_API FsConfig_ORV : public FsConfig {
public:
    FsConfig_ORV();
    ~FsConfig_ORV() override;

    std::string getValue(const char* section, const char* key, const char* defaultValue) const override;

    // Answers false (with the reasons in `errors`) when the file cannot be read or has
    // malformed lines; the lines that parse are used all the same.
    static bool setConfigurationFile(const std::string& path, std::string& errors);
    static void clearConfigurationFile();

private:
    std::shared_ptr<const orvcfg::ConfigFile> m_File;
};
