#include "fs/FsLoader.h"

#include "provider/ScannerSettings.h"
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
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return nullptr;
}
