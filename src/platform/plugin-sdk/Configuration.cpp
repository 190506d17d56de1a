/*
 * Keeps named configuration sections in one process-wide registry, each section mapping a key to
 * the list of values set for it. create finds or adds a section, while get only finds one. The
 * registry mutex guards the map of sections; each section guards its own values with m_Mutex.
 */
#include "plugin/Configuration.h"

namespace PluginSDK {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::wstring, Configuration*> sections;
};

Registry& registry() {
    // Never deleted, so the mutex and the map stay usable while static objects are destroyed.
    static auto* instance = new Registry; // sections outlive every plug-in
    return *instance;
}

} // namespace

Configuration* Configuration::create(const wchar_t* name) {
    if (name == nullptr)
        return nullptr;
    auto& reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    Configuration*& section = reg.sections[name];
    if (section == nullptr)
        section = new Configuration(name);
    return section;
}

long Configuration::get(const wchar_t* name, Configuration*& section) {
    section = nullptr;
    if (name == nullptr)
        return -1;
    auto& reg = registry();
    std::lock_guard<std::mutex> guard(reg.mutex);
    const auto found = reg.sections.find(name);
    if (found == reg.sections.end())
        return -1;
    section = found->second;
    return 0;
}

// Answers the last value set; on -1 the caller's value is left untouched.
long Configuration::getProperty(const String& key, String& value) const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto found = m_Values.find(key.str());
    if (found == m_Values.end() || found->second.empty())
        return -1;
    value = String(found->second.back());
    return 0;
}

// Appends to values without emptying it first.
long Configuration::getProperties(const String& key, StringVector& values) const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    const auto found = m_Values.find(key.str());
    if (found == m_Values.end())
        return -1;
    for (const auto& value : found->second)
        values.addString(String(value));
    return 0;
}

// Adds instead of replacing: after "1" and "2", getProperty gives "2" and getProperties gives
// both.
long Configuration::setProperty(const String& key, const String& value) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Values[key.str()].push_back(value.str());
    return 0;
}

void Configuration::clear() {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Values.clear();
}

} // namespace PluginSDK
