#pragma once

#include "plugin/Export.h"

#include <string>

namespace PluginSDK {

// A wide string that may also hold no text at all (after assignment of a null pointer).
class PLUGIN_SDK_API String {
public:
    String();
    String(const wchar_t* text);
    // From the process's multibyte encoding; bytes that do not decode are kept (U+DC80..U+DCFF).
    String(const char* text);
    String(const String& other);
    String(String&& other) noexcept;
    explicit String(std::wstring text);
    virtual ~String();

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const wchar_t* text);
    String& operator=(const char* text);

    // The zero-terminated text; "" when the string holds no text.
    const wchar_t* operator()() const { return m_Text.c_str(); }
    bool isNull() const { return m_Null; }
    int length() const { return static_cast<int>(m_Text.size()); }
    const std::wstring& str() const { return m_Text; }

    String& operator+=(const String& other);
    String& operator+=(const wchar_t* text);
    String& operator+=(wchar_t c);
    String operator+(const String& other) const;

    bool operator==(const wchar_t* text) const;
    bool operator!=(const wchar_t* text) const { return !(*this == text); }
    bool operator==(const String& other) const { return m_Text == other.m_Text; }
    bool operator!=(const String& other) const { return !(*this == other); }

    void replace(wchar_t from, wchar_t to);
    // Removes leading and trailing white space in place.
    void trim();

private:
    std::wstring m_Text;
    bool m_Null = false;
};

} // namespace PluginSDK
