/*
 * Keeps index files in one directory that several processes share, and finds, writes and removes
 * them there. open() checks the path and holds a descriptor of the directory, on which the file
 * operations after it are based; the stored path serves messages only. A reader calls
 * findCovering; a writer calls store, which writes a whole file, gives it its name, removes the
 * files it makes needless and then enforces the size limit. Locking is not part of store: the
 * caller takes lockWriter first and keeps the descriptor until the file is written.
 */
#include "provider/CacheDirectory.h"

#include "ScanTrace.h"
#include "base/DirectoryNames.h"
#include "base/LosslessText.h"
#include "base/PendingFile.h"
#include "index/IndexFile.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fsscan {

namespace {

// O_NOFOLLOW concerns only the last component of the path it is given, which is why open() passes
// one name at a time.
constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY;
// Each version of the format has names of its own: two versions installed side by side never
// take each other's files for broken ones.
const std::string kIndexPrefix = "index-" + std::to_string(kIndexFileVersion) + "-";
// Differs from the index prefix, so indexFiles() passes over lock files and the size limit does
// not remove them. A lock file removed while held would let a second writer lock a new file of the
// same name.
const std::string kLockPrefix = "lock-" + std::to_string(kIndexFileVersion) + "-";
const std::string kIndexSuffix = ".fssidx";
// Carries no format version, so the cleanup in store() looks at partial files of other versions
// too.
const std::string kPartialPrefix = "partial-";

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The rule for every directory on the way: root's or this user's, and writable by no one else
// unless sticky. The last one must be this user's and writable by no one else at all.
bool trusted(const struct stat& status, bool last, std::string& reason) {
    // The effective user counts, as it does for the kernel's own access checks. With mode 1777,
    // /tmp passes as a directory on the way but fails as the last one, where the sticky bit is no
    // excuse.
    const uid_t user = ::geteuid();
    if (last ? status.st_uid != user : status.st_uid != 0 && status.st_uid != user) {
        reason = "owned by uid " + std::to_string(status.st_uid);
        return false;
    }
    if ((status.st_mode & 022) != 0 && (last || (status.st_mode & S_ISVTX) == 0)) {
        reason = "writable by group or others";
        return false;
    }
    return true;
}

// Sixteen hexadecimal digits, the same for equal key texts, so a new index of a key replaces its
// old file. Readers take the key from the file's summary and not from this name.
std::string keyHash(const IndexKey& key) {
    const std::string text = key.text();
    char name[24];
    std::snprintf(name, sizeof name, "%016llx",
                  static_cast<unsigned long long>(checksumBytes(text.data(), text.size())));
    return name;
}

std::string indexFileName(const IndexKey& key) { return kIndexPrefix + keyHash(key) + kIndexSuffix; }

bool before(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

} // namespace

void traceCacheProgress(const char* what, const std::string& path) {
    Tracer* tracer = scanTracer();
    // Asked before the path is converted, which would be wasted work with the level off.
    if (!tracer->enabled(TRACE_PROGRESS))
        return;
    Trace trace(tracer, L"fsscan::CacheDirectory");
    trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
        << what << " " << base::bytesToWide(path) << Trace::Modifier(0);
}

void traceCacheWarning(const char* what, const std::string& path, const std::string& reason) {
    Tracer* tracer = scanTracer();
    if (!tracer->enabled(TRACE_WARNING))
        return;
    Trace trace(tracer, L"fsscan::CacheDirectory");
    trace.setLevel(TRACE_WARNING).pos(__FILE__, __LINE__)
        << what << " " << base::bytesToWide(path) << ": " << base::bytesToWide(reason) << Trace::Modifier(0);
}

std::unique_ptr<CacheDirectory> CacheDirectory::open(const std::string& path, uint64_t maxBytes,
                                                     std::string& reason) {
    if (path.empty() || path[0] != '/') {
        reason = "not an absolute path";
        return nullptr;
    }
    base::UniqueFd current(::open("/", kDirectoryFlags));
    std::string reached = "/";
    size_t begin = 0;
    // Each pass checks the directory held in current and then steps into the next component, so
    // nothing is opened or made below a directory that failed. "/var/cache/fss" takes four passes:
    // "/", "/var", "/var/cache" and the directory itself.
    while (true) {
        struct stat status {};
        if (!current || ::fstat(current.get(), &status) != 0) {
            reason = reached + ": " + std::strerror(errno);
            return nullptr;
        }
        // Skipping slashes before the test for the end makes "/a//b/" the same as "/a/b", with b
        // checked by the stricter rule for the last directory.
        while (begin < path.size() && path[begin] == '/')
            ++begin;
        const bool last = begin == path.size();
        if (!trusted(status, last, reason)) {
            reason = reached + ": " + reason;
            return nullptr;
        }
        if (last)
            return std::unique_ptr<CacheDirectory>(new CacheDirectory(path, std::move(current), maxBytes));
        size_t end = path.find('/', begin);
        if (end == std::string::npos)
            end = path.size();
        const std::string component = path.substr(begin, end - begin);
        reached = path.substr(0, end);
        int next = ::openat(current.get(), component.c_str(), kDirectoryFlags);
        // EEXIST means that another process made the directory in between; it is opened like any
        // other and goes through the same checks in the next pass.
        if (next < 0 && errno == ENOENT &&
            (::mkdirat(current.get(), component.c_str(), 0700) == 0 || errno == EEXIST))
            next = ::openat(current.get(), component.c_str(), kDirectoryFlags);
        if (next < 0) {
            reason = reached + ": " +
                     (errno == ELOOP || errno == ENOTDIR ? std::string("a symbolic link or not a directory")
                                                         : std::string(std::strerror(errno)));
            return nullptr;
        }
        current.reset(next);
        begin = end;
    }
}

std::vector<CacheDirectory::IndexFileEntry> CacheDirectory::indexFiles() const {
    std::vector<IndexFileEntry> files;
    for (std::string& name : base::directoryNames(m_Fd.get())) {
        if (name.compare(0, kIndexPrefix.size(), kIndexPrefix) != 0 || !endsWith(name, kIndexSuffix))
            continue;
        IndexFileEntry file;
        file.name = std::move(name);
        struct stat status {};
        // A name whose status cannot be read stays in the list with size 0 and the earliest time,
        // so it sorts as long unused and adds nothing to the total.
        if (::fstatat(m_Fd.get(), file.name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
            file.size = static_cast<uint64_t>(status.st_size);
            file.lastUse = status.st_mtim;
        }
        files.push_back(std::move(file));
    }
    return files;
}

// O_NONBLOCK keeps the open from hanging if the name belongs to a FIFO without a writer.
// O_NOFOLLOW makes a link fail with ELOOP, which findCovering reports as such.
base::UniqueFd CacheDirectory::openIndexFile(const std::string& name) const {
    return base::UniqueFd(
        ::openat(m_Fd.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
}

// A null what removes the file without a message, for files that are merely superseded or over the
// limit. The result of the removal is ignored, since another process may have removed the name
// first.
void CacheDirectory::drop(const std::string& name, const char* what, const std::string& reason) const {
    if (what != nullptr)
        traceCacheWarning(what, pathOf(name), reason);
    ::unlinkat(m_Fd.get(), name.c_str(), 0);
}

base::UniqueFd CacheDirectory::lockWriter(const IndexKey& key, const Deadline& deadline) const {
    // Each call opens the file anew, and flock belongs to the open file, so two threads of one
    // process exclude each other as two processes do.
    const std::string name = kLockPrefix + keyHash(key);
    base::UniqueFd lock(
        ::openat(m_Fd.get(), name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600));
    if (!lock) {
        traceCacheWarning("Index file written without a lock", pathOf(name), std::strerror(errno));
        return lock;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
        return lock;
    traceCacheProgress("Waiting for the writer of", pathOf(indexFileName(key)));
    // Without a time limit the kernel can do the waiting; a signal that interrupts it only starts
    // it again.
    if (!deadline.canPass()) {
        while (::flock(lock.get(), LOCK_EX) != 0)
            if (errno != EINTR)
                return base::UniqueFd();
        return lock;
    }
    // Polled, so that the wait ends with the query's time.
    for (auto pause = std::chrono::milliseconds(1); !deadline.passed();
         pause = std::min(pause * 2, std::chrono::milliseconds(20))) {
        // The pauses run 1, 2, 4, 8, 16 and then 20 ms, so a short wait ends soon and a long one
        // costs little.
        std::this_thread::sleep_for(pause);
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            return lock;
    }
    return base::UniqueFd();
}

std::shared_ptr<const Index> CacheDirectory::findCovering(const ScanScope& scope, int maxDataAge,
                                                          const Deadline& deadline) {
    // The descriptor stays open from the summary to the load, so the file can still be read if
    // another process removes or replaces its name meanwhile.
    struct Candidate {
        int64_t builtAt;
        std::string name;
        base::UniqueFd fd;
    };
    std::vector<Candidate> candidates;
    // The first pass reads summaries only; whole files are loaded in the second, youngest first,
    // until one serves. A file that is too old or covers something else is passed over and not
    // removed.
    for (const IndexFileEntry& file : indexFiles()) {
        if (deadline.passed())
            return nullptr;
        base::UniqueFd fd = openIndexFile(file.name);
        IndexFileSummary summary;
        std::string problem;
        if (!fd) {
            problem = errno == ELOOP ? "a symbolic link" : std::strerror(errno);
            // ENOENT means the file went away after the listing, which is normal when another
            // process drops it, so it is not reported.
            if (errno != ENOENT)
                drop(file.name, "Index file ignored and rebuilt", problem);
            continue;
        }
        if (!readIndexFileSummary(fd.get(), summary, problem)) {
            drop(file.name, "Index file ignored and rebuilt", problem);
            continue;
        }
        // The age comes from the build time stored in the file. The modify time would not do,
        // because each use renews it.
        IndexTime builtAt;
        if (IndexTime::fromWall(summary.builtAt, builtAt) && youngerThan(builtAt, maxDataAge) &&
            summary.key.covers(scope))
            candidates.push_back(Candidate{summary.builtAt, file.name, std::move(fd)});
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return a.builtAt > b.builtAt; });
    for (Candidate& candidate : candidates) {
        std::string problem;
        std::shared_ptr<const Index> index = loadIndexFile(candidate.fd.get(), problem);
        if (deadline.passed())
            return nullptr;
        if (!index) {
            drop(candidate.name, "Index file ignored and rebuilt", problem);
            continue;
        }
        // Its key covers the scope, but the walk may have passed over a root.
        if (!index->covers(scope))
            continue;
        // The least recently used files are the first to go.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        ::futimens(candidate.fd.get(), times);
        return index;
    }
    return nullptr;
}

void CacheDirectory::store(const Index& index, const Deadline& deadline) {
    const std::string name = indexFileName(index.key());
    // Done before this call makes a partial file of its own.
    base::removeAbandonedFiles(m_Fd.get(), kPartialPrefix);
    base::PendingFile file;
    std::string problem;
    if (!file.create(m_Fd.get(), kPartialPrefix, 0600)) {
        traceCacheWarning("Index file not written", pathOf(name), std::strerror(errno));
        return;
    }
    if (!writeIndexFile(index, file.fd(), deadline, problem)) {
        // Running out of time is an expected end and gets no warning; other failures do.
        if (!deadline.passed())
            traceCacheWarning("Index file not written", pathOf(name), problem);
        return;
    }
    // On the disk before its name is: after a crash the name leads to the whole file or none.
    if (::fdatasync(file.fd()) != 0 || !file.commit(name)) {
        traceCacheWarning("Index file not written", pathOf(name), std::strerror(errno));
        return;
    }
    traceCacheProgress("Index file written", pathOf(name));
    // The new file answers every query that those its key covers answered.
    for (const IndexFileEntry& other : indexFiles()) {
        if (other.name == name)
            continue;
        // A file that cannot be opened or read is left alone here; findCovering reports and
        // removes it when it next meets it. The index itself is asked what it covers, since its
        // walk may have missed a root that its key names.
        const base::UniqueFd fd = openIndexFile(other.name);
        IndexFileSummary summary;
        std::string ignored;
        if (fd && readIndexFileSummary(fd.get(), summary, ignored) && index.covers(summary.key))
            drop(other.name, nullptr, {});
    }
    keepWithinLimit(name);
}

void CacheDirectory::keepWithinLimit(const std::string& newest) const {
    std::vector<IndexFileEntry> files = indexFiles();
    uint64_t total = 0;
    for (const IndexFileEntry& file : files)
        total += file.size;
    // The newest file last, whatever the clock says; it is kept even alone beyond the limit, which
    // would otherwise make every query walk, write and drop it.
    std::sort(files.begin(), files.end(), [&newest](const IndexFileEntry& a, const IndexFileEntry& b) {
        if ((a.name == newest) != (b.name == newest))
            return b.name == newest;
        return before(a.lastUse, b.lastUse);
    });
    const std::string limit = "larger than the cache size limit of " + std::to_string(m_MaxBytes) + " bytes";
    for (const IndexFileEntry& file : files) {
        // With a limit of 100 and sizes 40, 50 and 60, the last being the newest, the total goes
        // from 150 to 110 to 60 and the loop ends with the newest alone.
        if (total <= m_MaxBytes)
            break;
        if (file.name == newest) {
            traceCacheWarning("Index file kept, though", pathOf(file.name), limit);
            break;
        }
        drop(file.name, nullptr, limit);
        // Counted as freed whether or not the removal worked, so a file that cannot be removed
        // does not cost further files their place.
        total -= file.size;
    }
}

} // namespace fsscan
