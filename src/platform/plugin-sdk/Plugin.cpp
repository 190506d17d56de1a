/*
 * Collects the expression names of a plug-in in order of first registration, without duplicates; a
 * mutex guards the list, and expressionNames returns a copy taken under it.
 */
#include "plugin/Plugin.h"

#include <algorithm>

namespace PluginSDK {

Plugin::Plugin() = default;
Plugin::~Plugin() = default;

void Plugin::addExpression(const wchar_t* name) {
    if (name == nullptr)
        return;
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (std::find(m_ExpressionNames.begin(), m_ExpressionNames.end(), name) == m_ExpressionNames.end())
        m_ExpressionNames.emplace_back(name);
}

std::vector<std::wstring> Plugin::expressionNames() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_ExpressionNames;
}

} // namespace PluginSDK
