/*
 * Turns a provider name into a new provider, built from the settings read out of the
 * configuration.
 */
#include "fs/FsLoader.h"

#include "prepared/ScannerSettings.h"
#include "provider/CacheProvider.h"
#include "provider/RemoteCacheProvider.h"
#include "provider/StandardProvider.h"

#include <cstring>
#include <new>

FsProvider* FsLoader::loadFsProvider(const char* name, const FsConfig* config) {
    if (name == nullptr)
        return nullptr;
    try {
        fsscan::ScannerSettings settings = fsscan::ScannerSettings::read(config);
        if (std::strcmp(name, "provider_standard") == 0)
            return new fsscan::StandardProvider(std::move(settings));
        if (std::strcmp(name, "provider_cache") == 0)
            return new fsscan::CacheProvider(std::move(settings));
        if (std::strcmp(name, "provider_remote_cache") == 0)
            return new fsscan::RemoteCacheProvider(std::move(settings));
    } catch (const std::bad_alloc&) {
        // Running out of memory answers null, as an unknown name does; other exceptions from the
        // settings or a constructor reach the caller.
        return nullptr;
    }
    return nullptr;
}
