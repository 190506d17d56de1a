// What an index was built for: its roots, the subtrees it left out, the file-system settings of
// its walk and the mount namespace it walked in. A query can be answered from an index whose key
// covers it.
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
    std::string mountNamespace; // mountNamespaceIdentity() of the walk

    // In the mount namespace of the process now.
    static IndexKey of(const ScanScope& scope);
    // Every root of `scope` lies in a root of this key with the same reach, the query leaves out
    // at least what the index left out, both enter the same file systems, and the process is in
    // the namespace of the walk.
    bool covers(const ScanScope& scope) const;
    // Every query that `other` covers is covered by this key too (both of one namespace).
    bool covers(const IndexKey& other) const;
    // Another process can tell whether it shares the namespace of the walk.
    bool shareable() const;
    // One text that tells keys apart, kept in index files; paths of any bytes survive it.
    std::string text() const;
    // The key a text() spells, or nothing.
    static std::optional<IndexKey> parse(std::string_view text);
};

} // namespace fsscan
