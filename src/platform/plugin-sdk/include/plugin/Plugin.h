#pragma once

#include "plugin/Export.h"
#include "plugin/Expression.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace PluginSDK {

struct Version {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t release = 0;
    uint32_t build = 0;
};

// Software the plug-in found but could not name; the host's, opaque here.
class UnknownSoftwareRepository;

class PLUGIN_SDK_API Plugin {
public:
    Plugin();
    Plugin(const Plugin&) = delete;
    Plugin& operator=(const Plugin&) = delete;
    virtual ~Plugin();

    virtual void setProperty(const wchar_t* name, const wchar_t* value) = 0;
    virtual Version getVersion() const = 0;
    virtual const wchar_t* getName() const = 0;
    virtual UnknownSoftwareRepository* getUnknownSoftware() = 0;
    virtual void initializePlugin() = 0;
    virtual void cleanupPlugin() = 0;
    virtual long createExpression(const wchar_t* name, Expression** expression) = 0;
    virtual long destroyExpression(Expression* expression) = 0;

    // Offers one expression name to the host.
    void addExpression(const wchar_t* name);
    // Host side: the names offered so far, in order (a name offered twice is kept once).
    std::vector<std::wstring> expressionNames() const;

private:
    mutable std::mutex m_Mutex;
    std::vector<std::wstring> m_ExpressionNames;
};

} // namespace PluginSDK

// The entry points that a plug-in library exports with C linkage.
extern "C" {
typedef PluginSDK::Plugin* (*PluginCreateFunction)();
typedef void (*PluginDestroyFunction)(PluginSDK::Plugin*);
}
#define PLUGIN_CREATE_SYMBOL "createPlugin"
#define PLUGIN_DESTROY_SYMBOL "destroyPlugin"
