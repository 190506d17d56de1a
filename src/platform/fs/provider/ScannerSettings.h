// The scan library's own settings, from section [fscanner] of the scanner configuration:
//
//   threads         = N      walker threads; default: the number of cores
//   cacheDirectory  = DIR    where "provider_remote_cache" keeps its index files; default
//                            $XDG_CACHE_HOME/fss, else ~/.cache/fss, and /var/cache/fss for root
#pragma once

#include <string>

class FsConfig;

namespace fsscan {

struct ScannerSettings {
    unsigned threads = 1;
    std::string cacheDirectory;

    // Unreadable values fall back to the defaults with a warning trace.
    static ScannerSettings read(const FsConfig* config);
};

} // namespace fsscan
