#pragma once

#include "fs/Export.h"
#include "fs/FsConfig.h"
#include "fs/FsProvider.h"

class FS_API FsLoader {
public:
    // "provider_standard", "provider_cache" or "provider_remote_cache"; null for any other name.
    // The configuration must outlive the provider.
    static FsProvider* loadFsProvider(const char* name, const FsConfig* config);
};
