#include "provider/RemoteCacheProvider.h"

#include "ScanTrace.h"
#include "base/LosslessText.h"
#include "base/UniqueFd.h"
#include "index/IndexFile.h"
#include "provider/PreparedQuery.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fsscan {

namespace {

void warn(const char* what, const std::string& path, const std::string& reason) {
    Tracer* tracer = scanTracer();
    if (!tracer->enabled(TRACE_WARNING))
        return;
    Trace trace(tracer, L"fsscan::RemoteCacheProvider");
    trace.setLevel(TRACE_WARNING).pos(__FILE__, __LINE__)
        << what << " " << base::bytesToWide(path) << ": " << base::bytesToWide(reason) << Trace::Modifier(0);
}

// Creates the missing directories of `path` with mode 0700; answers whether `path` is a
// directory of this user that no one else may write.
bool trustedDirectory(const std::string& path, std::string& reason) {
    for (size_t slash = path.find('/', 1); slash != std::string::npos || !path.empty();
         slash = path.find('/', slash + 1)) {
        const std::string part = slash == std::string::npos ? path : path.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
            reason = std::string("cannot create: ") + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos)
            break;
    }
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        reason = std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 022) != 0) {
        reason = "not a directory of this user that only this user may write";
        return false;
    }
    return true;
}

} // namespace

std::string RemoteCacheProvider::indexPath(const IndexKey& key) {
    const std::string& directory = settings().cacheDirectory;
    std::string reason;
    if (directory.empty() || !trustedDirectory(directory, reason)) {
        warn("Cache directory not used", directory, directory.empty() ? "no home directory" : reason);
        return {};
    }
    const std::string text = key.text();
    char name[40];
    std::snprintf(name, sizeof name, "/index-%016llx.fssidx",
                  static_cast<unsigned long long>(checksumBytes(text.data(), text.size())));
    return directory + name;
}

std::shared_ptr<const Index> RemoteCacheProvider::loadShared(const PreparedQuery& query, int,
                                                             const Deadline& deadline) {
    const IndexKey key = IndexKey::of(query.scope);
    const std::string path = indexPath(key);
    if (path.empty())
        return nullptr;
    const base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) {
        if (errno != ENOENT)
            warn("Index file ignored and rebuilt", path, std::strerror(errno));
        return nullptr;
    }
    std::string problem;
    std::shared_ptr<const Index> index = loadIndexFile(fd.get(), deadline, problem);
    if (index && index->key().text() != key.text()) {
        index.reset();
        problem = "built for another scope";
    }
    if (!index && !deadline.passed())
        warn("Index file ignored and rebuilt", path, problem);
    return index;
}

void RemoteCacheProvider::storeShared(const Index& index, const Deadline& deadline) {
    const std::string path = indexPath(index.key());
    if (path.empty())
        return;
    std::string temporary = path + ".XXXXXX";
    base::UniqueFd fd(::mkstemp(temporary.data()));
    std::string problem;
    if (!fd) {
        warn("Index file not written", path, std::strerror(errno));
        return;
    }
    if (::fchmod(fd.get(), 0600) != 0 || !writeIndexFile(index, fd.get(), deadline, problem) ||
        ::close(fd.release()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
        if (problem.empty())
            problem = std::strerror(errno);
        ::unlink(temporary.c_str());
        if (!deadline.passed())
            warn("Index file not written", path, problem);
    }
}

} // namespace fsscan
