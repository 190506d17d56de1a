/*
 * Connects the scanner to its host through two exported functions and one plug-in object. The
 * object fetches its configuration section on construction, and setProperty stores the accepted
 * settings there. initializePlugin reads the provider name from that section, so a provider
 * setting has to be stored before it runs. Once the provider is up, the expression names are
 * announced, and the host can then have expressions created and destroyed by name through a table.
 */
#include "FssPlugin.h"

#include "FileInfoMatch.h"
#include "FindFilePath.h"
#include "FindFilePathEx.h"
#include "FssPluginConstants.h"
#include "FssProvider.h"
#include "PluginTrace.h"
#include "PropertyValue.h"
#include "QueryConfiguration.h"
#include "ReadFile.h"
#include "ReadFileEx.h"
#include "ShortcutExist.h"
#include "ShortcutInfo.h"
#include "ShortcutList.h"
#include "ShortcutTargetList.h"

#include <cwchar>
#include <new>

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/FssPlugin";

// The name is a reference to the shared constant, so a row holds no copy of the pointer and reads
// it only when a lookup compares it.
struct ExpressionRow {
    const wchar_t* const& name;
    PluginSDK::Expression* (*create)();
};

// A failed allocation gives null instead of an exception, so std::bad_alloc from this new does not
// cross into the host.
template <class Class> PluginSDK::Expression* make() { return new (std::nothrow) Class; }

// The factory: one row per expression class.
const ExpressionRow kExpressionRows[] = {
    {FSS_PLUGIN_EXPRESSION_FINDFILEPATH, make<::FssPlugin::FindFilePath>},
    {FSS_PLUGIN_EXPRESSION_FINDFILEPATHEX, make<::FssPlugin::FindFilePathEx>},
    {FSS_PLUGIN_EXPRESSION_FILEINFOMATCH, make<::FssPlugin::FileInfoMatch>},
    {FSS_PLUGIN_EXPRESSION_READFILE, make<::FssPlugin::ReadFile>},
    {FSS_PLUGIN_EXPRESSION_READFILEEX, make<::FssPlugin::ReadFileEx>},
    {FSS_PLUGIN_EXPRESSION_PROPERTYVALUE, make<::FssPlugin::PropertyValue>},
    {FSS_PLUGIN_EXPRESSION_SHORTCUTEXIST, make<::FssPlugin::ShortcutExist>},
    {FSS_PLUGIN_EXPRESSION_SHORTCUTINFO, make<::FssPlugin::ShortcutInfo>},
    {FSS_PLUGIN_EXPRESSION_SHORTCUTLIST, make<::FssPlugin::ShortcutList>},
    {FSS_PLUGIN_EXPRESSION_SHORTCUTTARGETLIST, make<::FssPlugin::ShortcutTargetList>},
};

// Registration order offered to the host.
const wchar_t* const* const kRegisteredNames[] = {
    &FSS_PLUGIN_EXPRESSION_FILEINFOMATCH,      &FSS_PLUGIN_EXPRESSION_FINDFILEPATHEX,
    &FSS_PLUGIN_EXPRESSION_FINDFILEPATH,       &FSS_PLUGIN_EXPRESSION_SHORTCUTLIST,
    &FSS_PLUGIN_EXPRESSION_SHORTCUTTARGETLIST, &FSS_PLUGIN_EXPRESSION_SHORTCUTEXIST,
    &FSS_PLUGIN_EXPRESSION_SHORTCUTINFO,       &FSS_PLUGIN_EXPRESSION_READFILE,
    &FSS_PLUGIN_EXPRESSION_READFILEEX,         &FSS_PLUGIN_EXPRESSION_PROPERTYVALUE,
};

// Decides which settings reach the configuration section. The keys in the list take any value,
// while the provider key takes only the three names compared below; "provider_monitor" is refused.
// Comparison is by exact text, so "Filter" is not accepted for "filter".
bool isAcceptedSetting(const wchar_t* name, const wchar_t* value) {
    const wchar_t* const freeKeys[] = {
        FSS_PLUGIN_CONFIGURATION_MAX_DATA_AGE,
        FSS_PLUGIN_CONFIGURATION_MAX_QUERY_TIME,
        FSS_PLUGIN_CONFIGURATION_INCLUDE_DIRECTORY,
        FSS_PLUGIN_CONFIGURATION_EXCLUDE_DIRECTORY,
        FSS_PLUGIN_CONFIGURATION_INCLUDE_FILE_SYSTEM,
        FSS_PLUGIN_CONFIGURATION_EXCLUDE_FILE_SYSTEM,
        FSS_PLUGIN_CONFIGURATION_FILTER,
        FSS_PLUGIN_CONFIGURATION_ASSUMEAUTOFS,
    };
    for (const wchar_t* key : freeKeys)
        if (std::wcscmp(name, key) == 0)
            return true;
    if (std::wcscmp(name, FSS_PLUGIN_CONFIGURATION_PROVIDER) == 0)
        return std::wcscmp(value, FSS_PLUGIN_PROPERTY_PROVIDER_STANDARD) == 0 ||
               std::wcscmp(value, FSS_PLUGIN_PROPERTY_PROVIDER_REMOTE_CACHE) == 0 ||
               std::wcscmp(value, FSS_PLUGIN_PROPERTY_PROVIDER_CACHE) == 0;
    return false;
}

} // namespace

namespace PluginSDK {

FssPlugin::FssPlugin() {
    Trace trace(::FssPlugin::tracer(), "FssPlugin::FssPlugin()");
    Configuration::get(FSS_PLUGIN_NAME, m_Configuration);
    FSS_ASSERT(m_Configuration != 0, kSourceFile);
}

FssPlugin::~FssPlugin() { Trace trace(::FssPlugin::tracer(), "FssPlugin::~FssPlugin()"); }

void FssPlugin::setProperty(const wchar_t* name, const wchar_t* value) {
    // Checked before the trace below, which prints both texts, and before wcscmp, which must not
    // be given null.
    if (name == nullptr || value == nullptr)
        return;
    // An unknown key or a refused provider name is logged and dropped, and the section keeps what
    // it had.
    if (!isAcceptedSetting(name, value)) {
        Trace trace(::FssPlugin::tracer(), L"FssPlugin::setProperty(const wchar_t *, const wchar_t *)");
        FSS_TRACE(trace, TRACE_WARNING) << "Unexpected plugin property, skipping. "
                                        << "plugin=[" << FSS_PLUGIN_NAME << "] "
                                        << "name=[" << name << "] "
                                        << "value=[" << value << "]" << FSS_END;
        return;
    }
    Configuration* configuration = nullptr;
    Configuration::get(FSS_PLUGIN_NAME, configuration);
    FSS_ASSERT(configuration != 0, kSourceFile);
    configuration->setProperty(String(name), String(value));
}

Version FssPlugin::getVersion() const {
    Version version;
    version.major = 1;
    version.minor = 1;
    version.release = 1;
    version.build = 1;
    return version;
}

const wchar_t* FssPlugin::getName() const { return FSS_PLUGIN_NAME; }

UnknownSoftwareRepository* FssPlugin::getUnknownSoftware() { return nullptr; }

void FssPlugin::initializePlugin() {
    Trace trace(::FssPlugin::tracer(), "FssPlugin::initializePlugin()");
    String provider;
    m_Configuration->getProperty(String(FSS_PLUGIN_CONFIGURATION_PROVIDER), provider);
    // Without a working provider no expression name is announced. The method has no return value,
    // so the trace line is the only report of the failure made here.
    if (::FssPlugin::FssProvider::init(provider()) != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "Unable to initialize the FSS provider " << provider() << FSS_END;
        return;
    }
    // An expression needs an entry in both tables: this one announces the name, and
    // kExpressionRows makes the object. The two are ordered independently.
    for (const wchar_t* const* name : kRegisteredNames)
        addExpression(*name);
}

// The provider and the query settings are released through static calls, not through this object.
// The destructor does not do it, so the host has to call this method.
void FssPlugin::cleanupPlugin() {
    ::FssPlugin::FssProvider::cleanup();
    ::FssPlugin::QueryConfiguration::cleanup();
}

// Null arguments give -101. A name without a row gives 0 and leaves *expression as it was, so a
// caller that wants to detect this should set it to null beforehand. A created object belongs to
// the caller until it is passed to destroyExpression.
long FssPlugin::createExpression(const wchar_t* name, Expression** expression) {
    if (name == nullptr || expression == nullptr)
        return -101;
    for (const auto& row : kExpressionRows) {
        if (row.create != nullptr && std::wcscmp(name, row.name) == 0) {
            *expression = row.create();
            return 0;
        }
    }
    return 0;
}

long FssPlugin::destroyExpression(Expression* expression) {
    // Pairs with the new in make, which keeps allocation and release in the same module. Null is
    // allowed and does nothing.
    delete expression;
    return 0;
}

} // namespace PluginSDK

extern "C" {

// C linkage keeps the symbol name unmangled, so it can be looked up by its plain name. The object
// must go back through destroyPlugin.
PluginSDK::Plugin* createPlugin() {
    Trace trace(::FssPlugin::tracer(), "createPlugin()");
    return new PluginSDK::FssPlugin;
}

void destroyPlugin(PluginSDK::Plugin* plugin) {
    Trace trace(::FssPlugin::tracer(), "destroyPlugin()");
    delete plugin;
}
}
