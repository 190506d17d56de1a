#include "query/NameTest.h"

#include <algorithm>

namespace fsscan {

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
        if (std::find(m_Literals.begin(), m_Literals.end(), pattern.fixedText()) == m_Literals.end())
            m_Literals.push_back(pattern.fixedText());
        break;
    case GlobPattern::Shape::Anything:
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
