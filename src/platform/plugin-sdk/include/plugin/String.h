#pragma once

#include "plugin/Export.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace PluginSDK {

class StringVector;

// A wide string that may also hold no text at all (after assignment of a null pointer).
//
// Its characters are its own, except in an entry of a StringVector, whose characters may lie in
// one of the vector's shared blocks (a view). Such an entry is only ever handed out as a const
// reference; a copy of it owns its characters, and so does a view before it changes.
class PLUGIN_SDK_API String {
public:
    // Inline, as is the destructor: a large vector makes and drops one per entry.
    String() = default;
    String(const wchar_t* text);
    // From the process's multibyte encoding; bytes that do not decode are kept (U+DC80..U+DCFF).
    String(const char* text);
    String(const String& other);
    String(String&& other) noexcept;
    explicit String(std::wstring text);
    virtual ~String() = default;

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const wchar_t* text);
    String& operator=(const char* text);

    // The zero-terminated text; "" when the string holds no text.
    const wchar_t* operator()() const { return m_View != nullptr ? m_View : m_Text.c_str(); }
    bool isNull() const { return m_Null; }
    int length() const { return static_cast<int>(view().size()); }
    // The characters, without a copy; valid while the string lives unchanged.
    std::wstring_view view() const {
        return m_View != nullptr ? std::wstring_view(m_View, m_ViewLength) : std::wstring_view(m_Text);
    }
    // A copy of the characters.
    std::wstring str() const { return std::wstring(view()); }

    String& operator+=(const String& other);
    String& operator+=(const wchar_t* text);
    String& operator+=(wchar_t c);
    String operator+(const String& other) const;

    bool operator==(const wchar_t* text) const;
    bool operator!=(const wchar_t* text) const { return !(*this == text); }
    bool operator==(const String& other) const { return view() == other.view(); }
    bool operator!=(const String& other) const { return !(*this == other); }

    void replace(wchar_t from, wchar_t to);
    // Removes leading and trailing white space in place.
    void trim();
    // `text` without the white space that trim removes.
    static std::wstring_view trimmed(std::wstring_view text);

private:
    friend class StringVector;

    // Longest text a view can hold.
    static constexpr size_t kLongestView = UINT32_MAX;

    // A view of `length` characters at `text`, followed by a 0, which the vector keeps.
    static String viewOf(const wchar_t* text, size_t length);
    // Copies the characters of a view into the string's own before they change.
    void own();

    std::wstring m_Text;
    // Null unless the characters are a vector's (m_Text is then empty).
    const wchar_t* m_View = nullptr;
    uint32_t m_ViewLength = 0;
    bool m_Null = false;
};

} // namespace PluginSDK
