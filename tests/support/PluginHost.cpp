/*
 * Loads the plug-in as a shared library, drives it through its whole life and collects what it
 * traces. Constructing a host clears the configuration and creates the plug-in, so settings belong
 * between construction and initialize(), and evaluations after that. Each evaluation creates an
 * expression object, asks it for a vector or a scalar and destroys it again. Captures change the
 * process-wide trace level and put the old one back, so nested captures have to end in reverse
 * order.
 */
#include "support/PluginHost.h"

#include "base/LosslessText.h"
#include "support/ScannerConfiguration.h"

#include <dlfcn.h>
#include <stdexcept>

namespace support {

std::string pluginPath() { return FSS_TEST_PLUGIN_PATH; }

PluginHost::PluginHost() {
    // A configuration that the test made beforehand takes precedence; only without one does the
    // host own a default.
    if (!ScannerConfiguration::anyInPlace())
        m_Scanner = std::make_unique<ScannerConfiguration>();
    // Settings left by an earlier host in the same process would otherwise reach this plug-in.
    PluginSDK::Configuration::create(L"FSScanner")->clear();
    // RTLD_NOW makes an unresolved symbol fail here, with a message, and not later in the middle
    // of a test.
    m_Library = ::dlopen(pluginPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_Library == nullptr)
        throw std::runtime_error(std::string("cannot load the plug-in: ") + ::dlerror());
    auto create = reinterpret_cast<PluginCreateFunction>(::dlsym(m_Library, PLUGIN_CREATE_SYMBOL));
    m_Destroy = reinterpret_cast<PluginDestroyFunction>(::dlsym(m_Library, PLUGIN_DESTROY_SYMBOL));
    if (create == nullptr || m_Destroy == nullptr)
        throw std::runtime_error("the plug-in lacks its entry points");
    m_Plugin = create();
}

PluginHost::~PluginHost() {
    // A host always cleans up before it destroys the plug-in, also one it never initialised.
    m_Plugin->cleanupPlugin();
    // The plug-in's code lives in the library, so the object has to go before the library is
    // closed.
    m_Destroy(m_Plugin);
    ::dlclose(m_Library);
}

void PluginHost::initialize() { m_Plugin->initializePlugin(); }

void PluginHost::cleanup() { m_Plugin->cleanupPlugin(); }

PluginSDK::Expression*
PluginHost::create(const std::wstring& expression,
                   const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    PluginSDK::Expression* object = nullptr;
    if (m_Plugin->createExpression(expression.c_str(), &object) != 0 || object == nullptr)
        throw std::runtime_error("the plug-in creates no expression of that name");
    for (const auto& [name, value] : properties)
        object->setProperty(name.c_str(), value.c_str());
    return object;
}

Evaluation PluginHost::evaluate(const std::wstring& expression,
                                const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    Evaluation result;
    PluginSDK::Expression* object = create(expression, properties);
    // The expression itself says which kind of result it has; only the matching member of the
    // evaluation is filled, and the other keeps its initial value.
    result.vector = object->isVectorResult();
    if (result.vector) {
        PluginSDK::StringVector entries;
        result.code = object->getVectorResult(entries);
        result.entries = entriesOf(entries);
    } else {
        result.code = object->getScalarResult(result.scalar);
    }
    m_Plugin->destroyExpression(object);
    return result;
}

TraceCapture::TraceCapture(int maxLevel)
    : m_Sink(std::make_shared<MemoryTraceSink>()), m_PreviousLevel(Tracer::maxLevel()) {
    Tracer::setMaxLevel(maxLevel);
    Tracer::addSink(m_Sink);
}

TraceCapture::~TraceCapture() {
    Tracer::removeSink(m_Sink);
    Tracer::setMaxLevel(m_PreviousLevel);
}

// Level 0 stands for every level; any other value has to match exactly.
std::vector<std::wstring> TraceCapture::texts(int component, int level) const {
    std::vector<std::wstring> result;
    for (const auto& record : m_Sink->records())
        if (record.component == component && (level == 0 || record.level == level))
            result.push_back(record.text);
    return result;
}

std::vector<std::wstring> entriesOf(const PluginSDK::StringVector& vector) {
    std::vector<std::wstring> entries;
    for (int i = 0; i < vector.size(); ++i)
        entries.push_back(vector[i].str());
    return entries;
}

std::wstring listText(const std::vector<std::wstring>& entries) {
    std::wstring text;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i > 0)
            text.push_back(PluginSDK::LIST_SEPARATOR);
        text += entries[i];
    }
    return text;
}

std::wstring wide(const std::string& bytes) { return base::bytesToWide(bytes); }

// Text that cannot be converted becomes an empty string, not an error.
std::string narrow(const std::wstring& text) { return base::wideToBytes(text).value_or(std::string()); }

} // namespace support
