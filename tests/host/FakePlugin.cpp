// A plug-in with predictable expressions, so that the host's behaviour can be checked without
// a file system to scan. Built twice: as a working plug-in and, with FAKE_REGISTERS_NOTHING, as
// one whose initialisation registers no expression.
//
//   Echo (scalar)     result: property "text"; answers the code in "code" (default 0);
//                     "delayMs" waits that long first, so that batch lines finish out of order;
//                     "throw" throws instead: std::bad_alloc for "memory", else a runtime error
//                     with that text, as a plug-in without its own boundary would.
//   List (vector)     result: property "items" split at U+0091; "code" as for Echo.
//   Null (scalar)     result: a null text.
//   Settings (vector) result: "section=present|missing" as seen at creation, then every
//                     setProperty call received, as "KEY=VALUE", in order.
#include "plugin/PluginSDK.h"

#include <chrono>
#include <cwchar>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

long codeOf(const PluginSDK::Expression& expression) {
    const wchar_t* code = expression.getProperty(L"code");
    return code != nullptr ? std::wcstol(code, nullptr, 10) : 0;
}

// What the host asks about a result here: a vector of texts, or else one text.
template <bool Vector> class FakeExpression : public PluginSDK::Expression {
public:
    bool isBooleanResult() override { return false; }
    bool isVectorResult() override { return Vector; }
    bool isStringResult() override { return !Vector; }
    void disposeExpression() override {}
};
using TextExpression = FakeExpression<false>;
using VectorExpression = FakeExpression<true>;

class Echo : public TextExpression {
public:
    long getScalarResult(PluginSDK::String& result) override {
        if (const wchar_t* delay = getProperty(L"delayMs"))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::wcstol(delay, nullptr, 10)));
        if (const wchar_t* kind = getProperty(L"throw")) {
            if (std::wcscmp(kind, L"memory") == 0)
                throw std::bad_alloc();
            throw std::runtime_error(std::string(kind, kind + std::wcslen(kind)));
        }
        const wchar_t* text = getProperty(L"text");
        result = text != nullptr ? text : L"";
        return codeOf(*this);
    }
};

class List : public VectorExpression {
public:
    long getVectorResult(PluginSDK::StringVector& result) override {
        PluginSDK::VectorString::toVector(getProperty(L"items"), result);
        return codeOf(*this);
    }
};

class Null : public TextExpression {
public:
    long getScalarResult(PluginSDK::String& result) override {
        result = static_cast<const wchar_t*>(nullptr);
        return 0;
    }
};

class FakePlugin : public PluginSDK::Plugin {
public:
    FakePlugin() {
        PluginSDK::Configuration* section = nullptr;
        PluginSDK::Configuration::get(L"FSScanner", section);
        m_Received.push_back(section != nullptr ? L"section=present" : L"section=missing");
    }

    void setProperty(const wchar_t* name, const wchar_t* value) override {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Received.push_back(std::wstring(name) + L"=" + value);
    }
    PluginSDK::Version getVersion() const override { return PluginSDK::Version{2, 0, 0, 7}; }
    const wchar_t* getName() const override { return L"Fake"; }
    PluginSDK::UnknownSoftwareRepository* getUnknownSoftware() override { return nullptr; }
    void initializePlugin() override {
#ifndef FAKE_REGISTERS_NOTHING
        for (const wchar_t* name : {L"Echo", L"List", L"Null", L"Settings"})
            addExpression(name);
#endif
    }
    void cleanupPlugin() override {}
    long createExpression(const wchar_t* name, PluginSDK::Expression** expression) override;
    long destroyExpression(PluginSDK::Expression* expression) override {
        delete expression;
        return 0;
    }

    std::vector<std::wstring> received() const {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Received;
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::wstring> m_Received;
};

class Settings : public VectorExpression {
public:
    explicit Settings(const FakePlugin& plugin) : m_Plugin(plugin) {}
    long getVectorResult(PluginSDK::StringVector& result) override {
        for (const auto& entry : m_Plugin.received())
            result.addString(entry.c_str());
        return 0;
    }

private:
    const FakePlugin& m_Plugin;
};

long FakePlugin::createExpression(const wchar_t* name, PluginSDK::Expression** expression) {
    if (name == nullptr || expression == nullptr)
        return -101;
    if (std::wcscmp(name, L"Echo") == 0)
        *expression = new Echo;
    else if (std::wcscmp(name, L"List") == 0)
        *expression = new List;
    else if (std::wcscmp(name, L"Null") == 0)
        *expression = new Null;
    else if (std::wcscmp(name, L"Settings") == 0)
        *expression = new Settings(*this);
    return 0;
}

} // namespace

extern "C" {
__attribute__((visibility("default"))) PluginSDK::Plugin* createPlugin();
__attribute__((visibility("default"))) void destroyPlugin(PluginSDK::Plugin* plugin);

PluginSDK::Plugin* createPlugin() { return new FakePlugin; }
void destroyPlugin(PluginSDK::Plugin* plugin) { delete plugin; }
}
