/*
 * Implements a wide string that either owns its characters in m_Text or views foreign ones through
 * m_View and m_ViewLength, with m_Null telling a null text from an empty one. Copies own their
 * characters, moves pass a view on, and methods that edit the text in place call own() first.
 * Whoever makes a view must keep its characters alive for as long as the view is used.
 */
#include "plugin/String.h"

#include "base/LosslessText.h"

#include <cwchar>
#include <cwctype>

namespace PluginSDK {

String::String(const wchar_t* text) { *this = text; }
String::String(const char* text) { *this = text; }
String::String(const String& other) : m_Text(other.view()), m_Null(other.m_Null) {}
// A moved view still points at the foreign characters; the source drops its view and no longer
// refers to them.
String::String(String&& other) noexcept
    : m_Text(std::move(other.m_Text)), m_View(other.m_View), m_ViewLength(other.m_ViewLength),
      m_Null(other.m_Null) {
    other.m_View = nullptr;
    other.m_ViewLength = 0;
}
String::String(std::wstring text) : m_Text(std::move(text)) {}

String& String::operator=(const String& other) {
    if (this != &other) {
        m_Text.assign(other.view());
        m_View = nullptr;
        m_ViewLength = 0;
        m_Null = other.m_Null;
    }
    return *this;
}

String& String::operator=(String&& other) noexcept {
    if (this != &other) {
        m_Text = std::move(other.m_Text);
        m_View = other.m_View;
        m_ViewLength = other.m_ViewLength;
        m_Null = other.m_Null;
        other.m_View = nullptr;
        other.m_ViewLength = 0;
    }
    return *this;
}

String& String::operator=(const wchar_t* text) {
    // Built first: `text` may point into this string's own characters.
    std::wstring fresh = text == nullptr ? std::wstring() : std::wstring(text);
    m_Text.swap(fresh);
    m_View = nullptr;
    m_ViewLength = 0;
    m_Null = text == nullptr;
    return *this;
}

String& String::operator=(const char* text) {
    m_Text = text == nullptr ? std::wstring() : base::bytesToWide(text);
    m_View = nullptr;
    m_ViewLength = 0;
    m_Null = text == nullptr;
    return *this;
}

// The length is narrowed to 32 bits, so callers must pass one that fits.
String String::viewOf(const wchar_t* text, size_t length) {
    String view;
    view.m_View = text;
    view.m_ViewLength = static_cast<uint32_t>(length);
    return view;
}

void String::own() {
    if (m_View == nullptr)
        return;
    m_Text.assign(m_View, m_ViewLength);
    m_View = nullptr;
    m_ViewLength = 0;
}

String& String::operator+=(const String& other) {
    own();
    // other is read after own(), so appending a string to itself works on the owned text.
    m_Text += other.view();
    m_Null = false;
    return *this;
}

String& String::operator+=(const wchar_t* text) {
    own();
    // Null adds nothing, yet the string stops being null.
    if (text != nullptr)
        m_Text += text;
    m_Null = false;
    return *this;
}

String& String::operator+=(wchar_t c) {
    own();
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
    // A null string equals only a null pointer; compared with L"" it answers false.
    if (text == nullptr)
        return m_Null;
    return !m_Null && view() == text;
}

void String::replace(wchar_t from, wchar_t to) {
    own();
    for (wchar_t& c : m_Text)
        if (c == from)
            c = to;
}

std::wstring_view String::trimmed(std::wstring_view text) {
    size_t first = 0;
    while (first < text.size() && std::iswspace(static_cast<wint_t>(text[first])))
        ++first;
    size_t last = text.size();
    // The bound last > first ends the scan on text that is all blank, which gives an empty result.
    while (last > first && std::iswspace(static_cast<wint_t>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

void String::trim() {
    own();
    const std::wstring_view kept = trimmed(m_Text);
    // For L"  ab " first is 2 and the kept size 2: the text is cut from index 4, then two
    // characters go from the front. Cutting the tail first keeps these offsets valid.
    const size_t first = static_cast<size_t>(kept.data() - m_Text.data());
    // In place: a text of any size is trimmed without a second copy of it.
    m_Text.erase(first + kept.size());
    m_Text.erase(0, first);
}

} // namespace PluginSDK
