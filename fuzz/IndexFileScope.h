// The scope that the index-file target loads and searches with: the whole tree from "/", as
// the key of the seed index files says.
#pragma once

#include "fs/FsQuery.h"
#include "mount/MountTable.h"
#include "scope/ScanScope.h"

namespace fuzzing {

inline const fsscan::ScanScope& wholeTreeScope() {
    static const fsscan::ScanScope scope = [] {
        FsQuery query;
        query.addIncludePath(L"/", true);
        return fsscan::ScanScope::resolve(query, fsscan::MountTable());
    }();
    return scope;
}

} // namespace fuzzing
