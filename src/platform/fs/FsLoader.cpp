#include "fs/FsLoader.h"

// Placeholder until the providers land.
FsProvider* FsLoader::loadFsProvider(const char*, const FsConfig*) { return nullptr; }
