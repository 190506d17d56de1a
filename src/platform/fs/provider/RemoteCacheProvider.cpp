#include "provider/RemoteCacheProvider.h"

#include "prepared/PreparedQuery.h"

namespace fsscan {

int RemoteCacheProvider::runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                                  int maxQueryTime) {
    const int code = CacheProvider::runQuery(writer, query, maxDataAge, maxQueryTime);
    // A query that found no file and then failed to write one lets the next writer go.
    m_WriterLock.reset();
    m_LockedKey.clear();
    return code;
}

std::unique_ptr<CacheDirectory> RemoteCacheProvider::openDirectory() const {
    const ScannerSettings& own = settings();
    if (own.cacheMaxBytes == 0)
        return nullptr;
    // Stays the reason in the warning when no directory is configured, since open() is then not
    // called.
    std::string reason = "no home directory";
    std::unique_ptr<CacheDirectory> directory;
    if (!own.cacheDirectory.empty())
        directory = CacheDirectory::open(own.cacheDirectory, own.cacheMaxBytes, reason);
    if (!directory)
        traceCacheWarning("Cache directory not used", own.cacheDirectory, reason);
    return directory;
}

bool RemoteCacheProvider::lockWriter(const CacheDirectory& directory, const IndexKey& key,
                                     const Deadline& deadline) {
    const std::string text = key.text();
    if (m_WriterLock && m_LockedKey == text)
        return true;
    m_WriterLock.reset();
    m_LockedKey.clear();
    m_WriterLock = directory.lockWriter(key, deadline);
    if (m_WriterLock)
        m_LockedKey = text;
    return !deadline.passed();
}

// With no young file, this process is about to walk and write one: it first waits for any
// other process that is doing the same, and then answers from that one's file.
std::shared_ptr<const Index> RemoteCacheProvider::loadShared(const PreparedQuery& query, int maxDataAge,
                                                             const Deadline& deadline) {
    const std::unique_ptr<CacheDirectory> directory = openDirectory();
    if (!directory)
        return nullptr;
    if (std::shared_ptr<const Index> index = directory->findCovering(query.scope, maxDataAge, deadline))
        return index;
    const IndexKey key = IndexKey::of(query.scope);
    if (!key.shareable() || !lockWriter(*directory, key, deadline))
        return nullptr;
    std::shared_ptr<const Index> written = directory->findCovering(query.scope, maxDataAge, deadline);
    if (written) {
        m_WriterLock.reset();
        m_LockedKey.clear();
    }
    return written;
}

void RemoteCacheProvider::storeShared(const Index& index, const Deadline& deadline) {
    if (const std::unique_ptr<CacheDirectory> directory = openDirectory()) {
        if (!lockWriter(*directory, index.key(), deadline))
            return;
        directory->store(index, deadline);
        m_Written[index.key().text()] = IndexTime::now();
        m_WriterLock.reset();
        m_LockedKey.clear();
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
