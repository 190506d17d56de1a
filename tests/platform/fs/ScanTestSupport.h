// Drives the scan library as the plug-in does (FsLoader, FsQuery, runQuery, a result set
// reader) and reads GNU find's answer for the same question.
#pragma once

#include "fs/DriveType.h"
#include "fs/FsConfig.h"
#include "fs/FsProvider.h"
#include "support/TempTree.h"

#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace scantest {

// A scanner configuration from a map of [fscanner] keys.
class MapConfig : public FsConfig {
public:
    explicit MapConfig(std::map<std::string, std::string> values = {}) : m_Values(std::move(values)) {}
    std::string getValue(const char* section, const char* key, const char* defaultValue) const override;

private:
    std::map<std::string, std::string> m_Values;
};

struct LoadedProvider {
    std::unique_ptr<support::TempTree> cache; // outlives the provider that writes into it
    std::unique_ptr<MapConfig> config;
    std::unique_ptr<FsProvider> provider;
};

// Settings without a "cacheDirectory" get one in a temporary directory of the provider's own:
// a test never writes index files into the machine's cache directory.
LoadedProvider loadProvider(const std::string& name, std::map<std::string, std::string> settings = {});

struct Record {
    std::string directory; // ends with "/"
    std::string name;
    bool link = false;
    uint64_t size = 0;
    uint32_t inode = 0;
    int32_t modifyTime = 0;

    bool operator<(const Record& other) const;
    bool operator==(const Record& other) const;
};
std::ostream& operator<<(std::ostream& out, const Record& record);

struct PathFlag {
    std::string path;
    bool recursive = true;
};

struct Scan {
    std::wstring query;
    std::vector<PathFlag> includes;
    std::vector<PathFlag> excludes;
    std::vector<std::string> includeFileSystems;
    std::vector<std::string> excludeFileSystems;
    DriveType automount = DRIVE_TYPE_NOT_ASSUMED;
    int maxDataAge = 0;
    int maxQueryTime = 0;
    // False: only the directory, the name and the link bit are read, as a search for paths does,
    // and the other fields of the records stay 0.
    bool readsFields = true;
};

struct Answer {
    int code = -1;
    std::vector<Record> records; // sorted
    double milliseconds = 0;     // the runQuery call alone
};

Answer run(FsProvider& provider, const Scan& scan);

// The query text of a name test, with '"' and '\' quoted.
std::wstring nameQuery(const std::wstring& pattern);

// Records of `find ARGUMENTS ! -type d`, sorted; ARGUMENTS go to the shell as they are, after
// `prefix` (a locale setting, a change of user).
std::vector<Record> findRecords(const std::string& arguments, const std::string& prefix = "LC_ALL=C");

// The record format that find writes above and fs_query_tool writes too.
constexpr const char* kRecordFormat = "%h\\t%f\\t%y\\t%s\\t%i\\t%T@\\0";
// Sorted records of that format.
std::vector<Record> parseRecords(const std::string& output);

// Single-quoted for the shell.
std::string shellQuote(const std::string& text);

} // namespace scantest
