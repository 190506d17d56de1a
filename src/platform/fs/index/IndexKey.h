// What an index was built for: its roots, the subtrees it left out and the file-system
// settings of its walk. A query can be answered from an index whose key covers it.
#pragma once

#include "scope/ScanScope.h"

#include <string>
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
    // One text that tells keys apart; also names the index file.
    std::string text() const;
};

} // namespace fsscan
