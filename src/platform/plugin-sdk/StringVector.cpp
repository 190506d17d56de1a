#include "plugin/StringVector.h"

#include "base/HugePages.h"

#include <stdexcept>

namespace PluginSDK {

StringVector::StringVector() = default;
StringVector::StringVector(const StringVector& other) = default;
StringVector& StringVector::operator=(const StringVector& other) = default;
StringVector::~StringVector() = default;

const String& StringVector::operator[](int index) const { return m_Entries.at(static_cast<size_t>(index)); }

int StringVector::size() const { return static_cast<int>(m_Entries.size()); }
void StringVector::addString(const String& text) { m_Entries.push_back(text); }
void StringVector::addString(String&& text) { m_Entries.push_back(std::move(text)); }
void StringVector::addString(const wchar_t* text) { m_Entries.emplace_back(text); }
void StringVector::removeAll() { m_Entries.clear(); }
void StringVector::reset() { m_Entries.clear(); }
void StringVector::truncate(int count) {
    if (count >= 0 && static_cast<size_t>(count) < m_Entries.size())
        m_Entries.erase(m_Entries.begin() + count, m_Entries.end());
}
void StringVector::reserve(int count) {
    if (count <= 0)
        return;
    m_Entries.reserve(static_cast<size_t>(count));
    base::adviseHugePages(m_Entries.data(), m_Entries.capacity() * sizeof(String));
}

void VectorString::toVector(const wchar_t* text, StringVector& out) {
    if (text == nullptr)
        return;
    std::wstring piece;
    for (const wchar_t* c = text;; ++c) {
        if (*c == LIST_SEPARATOR || *c == L'\0') {
            if (!piece.empty())
                out.addString(String(std::move(piece)));
            piece.clear();
            if (*c == L'\0')
                break;
        } else {
            piece.push_back(*c);
        }
    }
}

} // namespace PluginSDK
