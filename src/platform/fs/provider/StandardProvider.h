// "provider_standard": walks the file system for every query.
#pragma once

#include "fs/FsProvider.h"
#include "prepared/ScannerSettings.h"

namespace fsscan {

class StandardProvider : public FsProvider {
public:
    explicit StandardProvider(ScannerSettings settings) : m_Settings(std::move(settings)) {}

    int runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge, int maxQueryTime) override;

private:
    ScannerSettings m_Settings;
};

} // namespace fsscan
