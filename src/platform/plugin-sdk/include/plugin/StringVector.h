#pragma once

#include "plugin/Export.h"
#include "plugin/String.h"

#include <vector>

namespace PluginSDK {

class PLUGIN_SDK_API StringVector {
public:
    StringVector();
    StringVector(const StringVector& other);
    StringVector& operator=(const StringVector& other);
    virtual ~StringVector();

    const String& operator[](int index) const;
    int size() const;
    void addString(const String& text);
    void addString(const wchar_t* text);
    void addString(String&& text);
    void removeAll();
    // Drops the entries from `count` on; a count at or beyond the size changes nothing.
    void truncate(int count);
    void reset();
    void reserve(int count);

private:
    std::vector<String> m_Entries;
};

// Separator of list-valued texts: U+0091.
constexpr wchar_t LIST_SEPARATOR = 0x91;

class PLUGIN_SDK_API VectorString {
public:
    // Appends the entries of `text`, split at LIST_SEPARATOR; empty pieces are dropped, so a text
    // made only of separators yields no entry. A null text yields nothing.
    static void toVector(const wchar_t* text, StringVector& out);
};

} // namespace PluginSDK
