/*
 * Stores an expression's properties by name and tells an optional process-wide observer which
 * names are asked for. The result methods here answer EXPRESSION_RESULT_NOT_OFFERED and leave
 * their argument alone.
 */
#include "plugin/Expression.h"

#include <atomic>

namespace PluginSDK {

namespace {

std::atomic<Expression::PropertyObserver> g_PropertyObserver{nullptr};

} // namespace

Expression::Expression() = default;
Expression::~Expression() = default;

long Expression::getScalarResult(String&) { return EXPRESSION_RESULT_NOT_OFFERED; }
long Expression::getVectorResult(StringVector&) { return EXPRESSION_RESULT_NOT_OFFERED; }

const wchar_t* Expression::getProperty(const wchar_t* name) const {
    if (name == nullptr)
        return nullptr;
    // Runs before the lookup, so names that are not set are reported too.
    if (const PropertyObserver observer = g_PropertyObserver.load(std::memory_order_relaxed))
        observer(name);
    const auto found = m_Properties.find(name);
    return found == m_Properties.end() ? nullptr : found->second.c_str();
}

void Expression::setProperty(const wchar_t* name, const wchar_t* value) {
    if (name == nullptr)
        return;
    // Null removes the property, while an empty text stays set and is read back as non-null.
    if (value == nullptr)
        m_Properties.erase(name);
    else
        m_Properties[name] = value;
}

void Expression::clearProperties() { m_Properties.clear(); }

void Expression::setPropertyObserver(PropertyObserver observer) { g_PropertyObserver = observer; }

} // namespace PluginSDK
