// What every provider derives from an FsQuery before it walks or looks into an index.
#pragma once

#include "fs/FsQuery.h"
#include "mount/MountTable.h"
#include "prepared/ScannerSettings.h"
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
    Deadline deadline;
    // Every match stat'ed during a walk: the filter reads a field, or the caller will.
    bool statMatches = false;
    // The records the caller takes, by their link bit: a walk keeps no others.
    FsLinkSelection links = FsLinkSelection::All;
    // Of each directory the caller reads only the first record taken.
    bool firstOfEachDirectory = false;

    // What a provider's runQuery does first: traces the query as received, starts the clock of
    // its time limit (capped by the settings) and prepares it.
    bool start(const FsQuery& query, int maxDataAge, int maxQueryTime, const ScannerSettings& settings);
    // False when the query text does not parse (traced); nothing else is prepared then.
    bool prepare(const FsQuery& query);

    std::vector<WalkRoot> walkRoots() const;
    WalkOptions walkOptions(unsigned threads, Deadline until, WalkCounters* counters) const;
};

} // namespace fsscan
