#include "provider/RemoteCacheProvider.h"

#include "provider/PreparedQuery.h"

namespace fsscan {

std::unique_ptr<CacheDirectory> RemoteCacheProvider::openDirectory() const {
    const ScannerSettings& own = settings();
    if (own.cacheMaxBytes == 0)
        return nullptr;
    std::string reason = "no home directory";
    std::unique_ptr<CacheDirectory> directory;
    if (!own.cacheDirectory.empty())
        directory = CacheDirectory::open(own.cacheDirectory, own.cacheMaxBytes, reason);
    if (!directory)
        traceCacheWarning("Cache directory not used", own.cacheDirectory, reason);
    return directory;
}

std::shared_ptr<const Index> RemoteCacheProvider::loadShared(const PreparedQuery& query, int maxDataAge,
                                                             const Deadline& deadline) {
    const std::unique_ptr<CacheDirectory> directory = openDirectory();
    return directory ? directory->findCovering(query.scope, maxDataAge, deadline) : nullptr;
}

void RemoteCacheProvider::storeShared(const Index& index, const Deadline& deadline) {
    if (const std::unique_ptr<CacheDirectory> directory = openDirectory())
        directory->store(index, deadline);
}

} // namespace fsscan
