#pragma once

#include "fs/DriveType.h"
#include "plugin/String.h"
#include "plugin/StringVector.h"

#include <atomic>

namespace FssPlugin {

// The scanner settings of the configuration section "FSScanner", read once: built at the first
// search, dropped by cleanup(), never changed in between.
class QueryConfiguration {
public:
    static constexpr int FSS_DEFAULT_MAX_AGE = 3600;
    static constexpr int FSS_DEFAULT_MAX_QUERY_TIME = 1800000;
    static constexpr wchar_t CANONICAL_PATH_SEPARATOR = L'/';

    // Builds the instance on first use; two threads making their first search at once get the
    // same instance.
    static const QueryConfiguration* get();
    // Must not overlap a search.
    static void cleanup();

    virtual ~QueryConfiguration();

    // The number that `text` spells in canonical decimal form, else `defaultValue`.
    int getIntValue(const wchar_t* text, int defaultValue) const;

    int m_MaxDataAge;   // seconds
    int m_MaxQueryTime; // milliseconds
    DriveType m_AssumeAutoFS;
    PluginSDK::String m_Filter;
    PluginSDK::StringVector m_IncludeDirectory;
    PluginSDK::StringVector m_ExcludeDirectory;
    PluginSDK::StringVector m_IncludeFileSystem;
    PluginSDK::StringVector m_ExcludeFileSystem;

private:
    QueryConfiguration();

    static std::atomic<QueryConfiguration*> queryConfiguration;
};

} // namespace FssPlugin
