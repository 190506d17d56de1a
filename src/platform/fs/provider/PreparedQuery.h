// What every provider derives from an FsQuery before it walks or looks into an index.
#pragma once

#include "fs/FsQuery.h"
#include "mount/MountTable.h"
#include "query/CompiledQuery.h"
#include "scope/ScanScope.h"
#include "walk/Walker.h"

#include <memory>
#include <vector>

namespace fsscan {

struct PreparedQuery {
    CompiledQuery compiled;
    std::shared_ptr<const MountTable> mounts;
    ScanScope scope;

    // False when the query text does not parse (traced); nothing else is prepared then.
    bool prepare(const FsQuery& query);

    std::vector<WalkRoot> walkRoots() const;
    WalkOptions walkOptions(unsigned threads, Deadline deadline, WalkCounters* counters) const;
};

} // namespace fsscan
