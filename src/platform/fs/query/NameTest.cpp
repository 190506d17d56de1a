#include "query/NameTest.h"

#include <algorithm>

namespace fsscan {

// A short list is searched; a long one keeps a set beside it, so that a name list of any length
// is read in linear time.
bool NameTest::addLiteral(const std::string& text) {
    constexpr size_t kSearched = 16;
    if (m_LiteralSet.empty() && m_Literals.size() < kSearched) {
        if (std::find(m_Literals.begin(), m_Literals.end(), text) != m_Literals.end())
            return false;
    } else {
        if (m_LiteralSet.empty())
            m_LiteralSet.insert(m_Literals.begin(), m_Literals.end());
        if (!m_LiteralSet.insert(text).second)
            return false;
    }
    m_Literals.push_back(text);
    return true;
}

void NameTest::add(GlobPattern pattern) {
    uint64_t last[4];
    if (pattern.lastBytes(last)) {
        for (int i = 0; i < 4; ++i)
            m_LastBytes[i] |= last[i];
    } else {
        m_HasLastByteFilter = false;
    }
    switch (pattern.shape()) {
    case GlobPattern::Shape::Never:
        return;
    case GlobPattern::Shape::Literal:
        if (!addLiteral(pattern.fixedText()))
            return; // a repeated name adds nothing
        break;
    case GlobPattern::Shape::Anything:
        if (m_MatchesAnything)
            return;
        m_MatchesAnything = true;
        m_OnlyLiterals = false;
        break;
    default:
        m_OnlyLiterals = false;
        break;
    }
    // "*" first: it decides alone.
    if (pattern.shape() == GlobPattern::Shape::Anything)
        m_Patterns.insert(m_Patterns.begin(), std::move(pattern));
    else
        m_Patterns.push_back(std::move(pattern));
}

} // namespace fsscan
