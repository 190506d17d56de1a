// Loads the built plug-in with dlopen, as a host does, and drives it.
#pragma once

#include "base/Trace.h"
#include "plugin/PluginSDK.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace support {

// Path of the plug-in under test (set by the build).
std::string pluginPath();

struct Evaluation {
    long code = 0;
    bool vector = false;
    PluginSDK::String scalar;
    std::vector<std::wstring> entries;
};

class ScannerConfiguration;

class PluginHost {
public:
    // Loads the library and creates the plug-in; the section "FSScanner" is emptied first. While
    // no scanner configuration is in place, the host puts one of its own (which sets nothing but
    // where index files go) in place for its life.
    PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;
    // cleanupPlugin, destroyPlugin, dlclose.
    ~PluginHost();

    PluginSDK::Plugin& plugin() { return *m_Plugin; }
    void set(const std::wstring& key, const std::wstring& value) {
        m_Plugin->setProperty(key.c_str(), value.c_str());
    }
    void initialize();
    void cleanup();

    // Creates the expression and sets the properties; throws when the plug-in creates none. The
    // caller gives it back through plugin().destroyExpression.
    PluginSDK::Expression* create(const std::wstring& expression,
                                  const std::vector<std::pair<std::wstring, std::wstring>>& properties);
    // Creates the expression, sets the properties, asks for its result, destroys it.
    Evaluation evaluate(const std::wstring& expression,
                        const std::vector<std::pair<std::wstring, std::wstring>>& properties);

private:
    std::unique_ptr<ScannerConfiguration> m_Scanner; // goes after the plug-in
    void* m_Library = nullptr;
    PluginSDK::Plugin* m_Plugin = nullptr;
    PluginDestroyFunction m_Destroy = nullptr;
};

// Captures every trace message while it lives.
class TraceCapture {
public:
    explicit TraceCapture(int maxLevel = 3);
    ~TraceCapture();
    std::vector<TraceRecord> records() const { return m_Sink->records(); }
    // Texts of the records of one component, optionally of one level only (0: any level).
    std::vector<std::wstring> texts(int component = 5, int level = 0) const;
    void clear() { m_Sink->clear(); }

private:
    std::shared_ptr<MemoryTraceSink> m_Sink;
    int m_PreviousLevel;
};

// The texts of a result vector, in order.
std::vector<std::wstring> entriesOf(const PluginSDK::StringVector& vector);
// The joined list text of several entries (U+0091 between them).
std::wstring listText(const std::vector<std::wstring>& entries);
// Wide <-> narrow with the lossless rule.
std::wstring wide(const std::string& bytes);
std::string narrow(const std::wstring& text);

} // namespace support
