// The name test of a query: a name matches when one of its globs matches. Literal names are
// also kept apart so an index can look them up instead of scanning.
#pragma once

#include "query/GlobPattern.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace fsscan {

class NameTest {
public:
    void add(GlobPattern pattern);

    bool matches(std::string_view name) const noexcept {
        for (const GlobPattern& pattern : m_Patterns)
            if (pattern.matches(name))
                return true;
        return false;
    }

    bool matchesAnything() const { return m_MatchesAnything; }
    // A name can match only if its last byte is in this set (when there is one).
    bool hasLastByteFilter() const { return m_HasLastByteFilter; }
    bool lastByteAllowed(unsigned char byte) const { return (m_LastBytes[byte >> 6] >> (byte & 63)) & 1; }
    // Every pattern is a plain name (or can never match): the names to look up.
    bool onlyLiterals() const { return m_OnlyLiterals; }
    const std::vector<std::string>& literals() const { return m_Literals; }

private:
    // False when the name is there already.
    bool addLiteral(const std::string& text);

    std::vector<GlobPattern> m_Patterns;
    std::vector<std::string> m_Literals;
    std::unordered_set<std::string> m_LiteralSet;
    bool m_OnlyLiterals = true;
    bool m_MatchesAnything = false;
    bool m_HasLastByteFilter = true;
    uint64_t m_LastBytes[4] = {0, 0, 0, 0};
};

} // namespace fsscan
