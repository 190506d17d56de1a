// The base library's growable wide string.
#pragma once

#include "base/Export.h"

#include <string>

class BASE_API String {
public:
    String() = default;
    String(const wchar_t* text);
    // From the process's multibyte encoding, with the lossless byte rule.
    String(const char* text);

    wchar_t charAt(int index) const;
    String& concat(wchar_t c);
    String& concat(const String& other);
    // First position at or after `from`, or -1.
    int indexOf(const String& needle, int from = 0) const;
    int indexOf(wchar_t c, int from = 0) const;
    int length() const;
    // Characters from `first` to `last`, both included; an empty text when the range is empty.
    String substring(int first, int last) const;

    const wchar_t* c_str() const { return m_Text.c_str(); }

private:
    std::wstring m_Text;
};
