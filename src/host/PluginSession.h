// One plug-in library loaded with dlopen and driven through its lifecycle, as a host does:
// createPlugin, setProperty, initializePlugin, expressions, cleanupPlugin, destroyPlugin.
#pragma once

#include "Options.h"

#include "plugin/PluginSDK.h"

#include <memory>
#include <string>
#include <vector>

namespace host {

struct Evaluation {
    long code = 0;
    bool vector = false;
    PluginSDK::String scalar; // as the plug-in set it: the host reads it in place
    // As the plug-in filled it: the host reads the entries in place.
    PluginSDK::StringVector entries;
};

struct Answer {
    enum class Status { Evaluated, UnknownExpression, FactoryFailed };
    Status status = Status::Evaluated;
    long factoryCode = 0; // for FactoryFailed
    Evaluation evaluation;
};

class PluginSession {
public:
    // Loads the library and creates the plug-in, with the section "FSScanner" in place first.
    // Null, with the reason in `error`, when the library cannot be opened, lacks an entry point
    // or creates no plug-in.
    static std::unique_ptr<PluginSession> open(const std::string& path, std::string& error);

    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;
    ~PluginSession();

    void setProperty(const std::wstring& name, const std::wstring& value);
    // initializePlugin; false, with the reason in `error`, when it registered no expression.
    bool initialize(std::string& error);

    std::wstring name() const;
    std::string versionText() const;
    std::vector<std::wstring> expressionNames() const;

    // Safe to call from several threads at once: each call owns its expression object.
    Answer evaluate(const std::wstring& expression, const std::vector<NamedValue>& properties) const;
    // The same into `answer` (fresh), where it is to stay: an answer is not moved without a copy
    // of its entries.
    void evaluate(const std::wstring& expression, const std::vector<NamedValue>& properties,
                  Answer& answer) const;

private:
    PluginSession(void* library, std::string path, PluginSDK::Plugin* plugin, PluginDestroyFunction destroy);

    void* m_Library; // owned: closed in the destructor
    std::string m_Path;
    PluginSDK::Plugin* m_Plugin; // owned until destroyPlugin
    PluginDestroyFunction m_Destroy;
    bool m_Initialized = false;
};

// The plug-in installed beside the running fss: <bin>/../lib/fss/plugins in an installed tree,
// <bin>/../lib in the build tree. Empty, with the reason in `error`, when neither exists.
std::string defaultPluginPath(std::string& error);

} // namespace host
