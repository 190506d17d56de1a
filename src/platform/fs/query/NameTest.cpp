#include "query/NameTest.h"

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
        // A name list may be long: a repeated name is found in a set, and adds nothing.
        if (!m_LiteralSet.insert(pattern.fixedText()).second)
            return;
        m_Literals.push_back(pattern.fixedText());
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
