#pragma once

#include "plugin/Export.h"
#include "plugin/String.h"
#include "plugin/StringVector.h"

#include <map>
#include <string>

namespace PluginSDK {

// Answer of a result operation that the expression does not offer.
constexpr long EXPRESSION_RESULT_NOT_OFFERED = -1;

// Base of every expression. The host sets named properties, then asks for the result.
// One object is used by one thread at a time.
class PLUGIN_SDK_API Expression {
public:
    Expression();
    Expression(const Expression&) = delete;
    Expression& operator=(const Expression&) = delete;
    virtual ~Expression();

    virtual bool isBooleanResult() = 0;
    virtual bool isVectorResult() = 0;
    virtual bool isStringResult() = 0;
    virtual void disposeExpression() = 0;
    virtual long getScalarResult(String& result);
    virtual long getVectorResult(StringVector& result);

    // The value set for the property, or null when it is not set.
    const wchar_t* getProperty(const wchar_t* name) const;

    // Called with every name that any expression asks getProperty for, on the asking thread;
    // none by default. Tests see through it which properties an expression reads.
    using PropertyObserver = void (*)(const wchar_t* name);
    static void setPropertyObserver(PropertyObserver observer);

    // Host side: a null value removes the property.
    void setProperty(const wchar_t* name, const wchar_t* value);
    void clearProperties();

private:
    std::map<std::wstring, std::wstring> m_Properties;
};

} // namespace PluginSDK
