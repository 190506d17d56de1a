#pragma once

#include "plugin/Export.h"
#include "plugin/String.h"
#include "plugin/StringVector.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace PluginSDK {

// A named section of the host's configuration. The host creates the sections before it loads a
// plug-in; they live until the process ends. A key keeps every value set for it, in order.
class PLUGIN_SDK_API Configuration {
public:
    // Creates the section, or answers the existing one.
    static Configuration* create(const wchar_t* name);
    // Sets `section` to the named section, or null; answers 0 when found, -1 otherwise.
    static long get(const wchar_t* name, Configuration*& section);

    // The last value of the key: 0 when found, -1 (and `value` unchanged) otherwise.
    long getProperty(const String& key, String& value) const;
    // Appends every value of the key in order: 0 when found, -1 otherwise.
    long getProperties(const String& key, StringVector& values) const;
    long setProperty(const String& key, const String& value);
    // Drops every value of every key.
    void clear();

    const std::wstring& name() const { return m_Name; }

private:
    explicit Configuration(std::wstring name) : m_Name(std::move(name)) {}

    std::wstring m_Name;
    mutable std::mutex m_Mutex;
    std::map<std::wstring, std::vector<std::wstring>> m_Values;
};

} // namespace PluginSDK
