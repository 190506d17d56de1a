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
    return directory ? directory->findCovering(query.scope, maxDataAge, settings().threads, deadline)
                     : nullptr;
}

void RemoteCacheProvider::storeShared(const Index& index, const Deadline& deadline) {
    if (const std::unique_ptr<CacheDirectory> directory = openDirectory()) {
        directory->store(index, deadline);
        m_Written[index.key().text()] = IndexTime::now();
    }
}

// This process's own writes tell: a file another process wrote since may be younger, and is
// then written again at most once per data age. A key no other process could trust is never
// written.
bool RemoteCacheProvider::sharedOlderThan(const IndexKey& key, int maxDataAge) {
    if (!key.shareable())
        return false;
    auto written = m_Written.find(key.text());
    return written == m_Written.end() || !youngerThan(written->second, maxDataAge);
}

} // namespace fsscan
