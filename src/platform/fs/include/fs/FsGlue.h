#pragma once

#include "fs/Export.h"

#include <cstdint>

// Settings that the embedding program hands to a provider.
struct FS_API FsGlue {
    int32_t m_Options = 0;
    int32_t m_LogMask = 0;
    int32_t m_Reserved = 0;
    // Set for the remote-cache provider: the index is shared through a file.
    uint8_t m_RemoteCache = 0;
};
