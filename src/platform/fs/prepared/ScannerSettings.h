// The scan library's own settings, from section [fscanner] of the scanner configuration:
//
//   threads         = N      walker threads; default: the processors the process may run on
//   cacheDirectory  = DIR    where "provider_remote_cache" keeps its index files; default
//                            $XDG_CACHE_HOME/fss, else ~/.cache/fss, and /var/cache/fss for root
//   cacheMaxBytes   = N      how many bytes of index files that directory holds at most, the
//                            least recently used dropped first; a suffix K, M or G counts in
//                            KiB, MiB or GiB; 0 keeps none. Default 256M
//   queryTimeLimit  = MS     the longest any query may run, in milliseconds, whatever limit its
//                            caller gives; default: the caller's limit alone
//   followChanges   = auto | fanotify | inotify | off
//                            how the cache providers keep their indexes current after the walk;
//                            auto: fanotify where the process may use it, else inotify
//   changeBatchLimit = N     changes of one batch looked at one by one; beyond it their
//                            directories are walked again; default 50000
//   maxWatches      = N | P% inotify watches an index may place at most: a count, or a share of
//                            the user's limit (fs.inotify.max_user_watches), which other
//                            programs of the same user need too; default 50%. Directories past
//                            it are read again for every query that needs them
//   hostLifetime    = short | long
//                            short (default): "provider_cache" answers the first query of a
//                            scope by a walk alone, as a process that ends after one query
//                            wants, and indexes the scope from its second query on; long: a host
//                            that stays to ask again has its scopes indexed from the first
#pragma once

#include "walk/Deadline.h"

#include <cstddef>
#include <cstdint>
#include <string>

class FsConfig;

namespace fsscan {

enum class FollowChanges { Best, Fanotify, Inotify, Off };

struct ScannerSettings {
    unsigned threads = 1;
    std::string cacheDirectory;
    uint64_t cacheMaxBytes = uint64_t{256} << 20;
    int queryTimeLimit = 0; // 0: none
    FollowChanges follow = FollowChanges::Best;
    size_t changeBatchLimit = 50000;
    size_t maxWatches = userWatchLimit() / 2;
    bool longLivedHost = false;

    // The deadline of a query that starts now with the caller's limit (0 or less: none).
    Deadline deadline(int maxQueryTime) const;

    // The user's inotify watch limit, or 8192 (the kernel's smallest default) when unknown.
    static size_t userWatchLimit();

    // Unreadable values fall back to the defaults with a warning trace.
    static ScannerSettings read(const FsConfig* config);
};

} // namespace fsscan
