#include "plugin/String.h"

#include "base/LosslessText.h"

#include <cwchar>
#include <cwctype>

namespace PluginSDK {

String::String() = default;
String::String(const wchar_t* text) { *this = text; }
String::String(const char* text) { *this = text; }
String::String(const String& other) = default;
String::String(String&& other) noexcept = default;
String::String(std::wstring text) : m_Text(std::move(text)) {}
String::~String() = default;

String& String::operator=(const String& other) = default;
String& String::operator=(String&& other) noexcept = default;

String& String::operator=(const wchar_t* text) {
    m_Null = text == nullptr;
    m_Text = m_Null ? std::wstring() : std::wstring(text);
    return *this;
}

String& String::operator=(const char* text) {
    m_Null = text == nullptr;
    m_Text = m_Null ? std::wstring() : base::bytesToWide(text);
    return *this;
}

String& String::operator+=(const String& other) {
    m_Text += other.m_Text;
    m_Null = false;
    return *this;
}

String& String::operator+=(const wchar_t* text) {
    if (text != nullptr)
        m_Text += text;
    m_Null = false;
    return *this;
}

String& String::operator+=(wchar_t c) {
    m_Text.push_back(c);
    m_Null = false;
    return *this;
}

String String::operator+(const String& other) const {
    String result(*this);
    result += other;
    return result;
}

bool String::operator==(const wchar_t* text) const {
    if (text == nullptr)
        return m_Null;
    return !m_Null && m_Text == text;
}

void String::replace(wchar_t from, wchar_t to) {
    for (wchar_t& c : m_Text)
        if (c == from)
            c = to;
}

void String::trim() {
    size_t first = 0;
    while (first < m_Text.size() && std::iswspace(static_cast<wint_t>(m_Text[first])))
        ++first;
    size_t last = m_Text.size();
    while (last > first && std::iswspace(static_cast<wint_t>(m_Text[last - 1])))
        --last;
    // In place: a text of any size is trimmed without a second copy of it.
    m_Text.erase(last);
    m_Text.erase(0, first);
}

} // namespace PluginSDK
