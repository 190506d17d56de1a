// What an index was built for: its roots, the subtrees it left out and the file-system
// settings of its walk. A query can be answered from an index whose key covers it.
#pragma once

#include "scope/ScanScope.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

struct IndexKey {
    std::vector<ScanRoot> roots;
    std::vector<std::string> pruned; // sorted
    std::string fileSystems;

    static IndexKey of(const ScanScope& scope);
    // Every root of `scope` lies in a root of this key with the same reach, the query leaves out
    // at least what the index left out, and both enter the same file systems.
    bool covers(const ScanScope& scope) const;
    // Every query that `other` covers is covered by this key too.
    bool covers(const IndexKey& other) const;
    // One text that tells keys apart, kept in index files; paths of any bytes survive it.
    std::string text() const;
    // The key a text() spells, or nothing.
    static std::optional<IndexKey> parse(std::string_view text);
};

} // namespace fsscan
