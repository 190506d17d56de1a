/*
 * Wraps a std::wstring behind int positions: out-of-range input is clamped or answered with a
 * neutral value instead of throwing, and narrow text is widened by bytesToWide.
 */
#include "base/String.h"

#include "base/LosslessText.h"

String::String(const wchar_t* text) : m_Text(text != nullptr ? text : L"") {}

String::String(const char* text) {
    if (text != nullptr)
        m_Text = base::bytesToWide(text);
}

wchar_t String::charAt(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= m_Text.size())
        return L'\0';
    return m_Text[static_cast<size_t>(index)];
}

String& String::concat(wchar_t c) {
    m_Text.push_back(c);
    return *this;
}

String& String::concat(const String& other) {
    m_Text += other.m_Text;
    return *this;
}

int String::indexOf(const String& needle, int from) const {
    if (from < 0)
        from = 0;
    // A start past the end finds nothing and gives -1; an empty needle matches at the start itself
    // while that is within the text.
    const size_t found = m_Text.find(needle.m_Text, static_cast<size_t>(from));
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int String::indexOf(wchar_t c, int from) const {
    if (from < 0)
        from = 0;
    const size_t found = m_Text.find(c, static_cast<size_t>(from));
    return found == std::wstring::npos ? -1 : static_cast<int>(found);
}

int String::length() const { return static_cast<int>(m_Text.size()); }

String String::substring(int first, int last) const {
    String result;
    if (first < 0)
        first = 0;
    // On an empty text this makes last -1, so the range below is empty. For "abc", substring(1, 9)
    // clamps last to 2 and takes 2 characters, "bc".
    if (last >= length())
        last = length() - 1;
    if (first <= last)
        result.m_Text = m_Text.substr(static_cast<size_t>(first), static_cast<size_t>(last - first + 1));
    return result;
}
