/*
 * Turns a query's paths and file-system lists into the roots a walk starts from and the excludes
 * it tests on its way. resolve() runs the steps in an order they depend on: the type lists and the
 * automount setting come first because enters() reads them, then the excludes because each include
 * is tested against them. Only once the roots are known are excludes carried over to roots reached
 * through links, covered roots dropped and bind mounts looked for. Directory paths end with "/"
 * throughout, which lets plain text comparison decide what lies below what.
 */
#include "scope/ScanScope.h"

#include "ScanTrace.h"
#include "base/LosslessText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fsscan {

namespace {

// The level is tested before the Trace is built, so a disabled level costs no formatting.
void note(int level, const char* what, const std::wstring& path) {
    Tracer* tracer = scanTracer();
    if (!tracer->enabled(level))
        return;
    Trace trace(tracer, L"fsscan::ScanScope::resolve()");
    trace.setLevel(level).pos(__FILE__, __LINE__) << what << " [" << path << "]" << Trace::Modifier(0);
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// On directory paths this means "at or below" only because both end with "/": "/a/" is no prefix
// of "/ab/", while "/a" would be.
bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool reachCovers(RootReach outer, RootReach inner) {
    return outer == RootReach::Everything || inner == RootReach::LocalOnly;
}

// "/" and each component followed by "/".
std::string joinedParts(const std::vector<std::string>& parts) {
    // No components give "/", so the root directory needs no case of its own.
    std::string out = "/";
    for (const std::string& part : parts)
        out.append(part).push_back('/');
    return out;
}

// The components of an absolute path without "." or "..".
std::vector<std::string> cleanParts(std::string_view path) {
    std::vector<std::string> parts;
    for (size_t start = 0; start < path.size();) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        // Empty pieces from leading, trailing or doubled slashes are skipped: "/a//b/" gives "a"
        // and "b".
        if (end > start)
            parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

std::string realDirectory(const std::string& path) {
    // With a null buffer realpath() allocates the result with malloc, hence the release through
    // free.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    struct stat status {};
    if (!real || ::stat(real.get(), &status) != 0 || !S_ISDIR(status.st_mode))
        return {};
    std::string out(real.get());
    // The root directory already comes back as "/"; a second slash would break every comparison
    // with it.
    if (out.back() != '/')
        out.push_back('/');
    return out;
}

std::string cleanPath(const std::string& path) {
    std::string text = path;
    if (text.empty() || text[0] != '/') {
        std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
        if (!cwd)
            return {};
        text = std::string(cwd.get()) + "/" + text;
    }
    std::vector<std::string> parts;
    const std::string_view view(text);
    size_t start = 0;
    // At start == size the piece is empty and is skipped, so a trailing "/" needs no special
    // handling.
    while (start <= view.size()) {
        size_t end = view.find('/', start);
        if (end == std::string_view::npos)
            end = view.size();
        const std::string_view part = view.substr(start, end - start);
        if (part == "..") {
            // The kernel leaves from where the path so far leads, which after a symbolic link is
            // not where the text says; the text is kept wherever both name one directory.
            if (!parts.empty()) {
                // Must be read before the pop, while the parts still name the directory being
                // left. If "/l" links to "/x/y", then "/l/.." has led = "/x/y/" and parent =
                // "/x/"; the text alone would give "/", which differs, so the parts become "x".
                // Where led is empty, as for a directory that does not exist, the textual removal
                // stands.
                const std::string led = realDirectory(joinedParts(parts));
                parts.pop_back();
                if (!led.empty()) {
                    std::vector<std::string> parent = cleanParts(led);
                    if (!parent.empty())
                        parent.pop_back();
                    if (realDirectory(joinedParts(parts)) != joinedParts(parent))
                        parts = std::move(parent);
                }
            }
        } else if (!part.empty() && part != ".") {
            parts.emplace_back(part);
        }
        start = end + 1;
    }
    return joinedParts(parts);
}

ScanScope ScanScope::resolve(const FsQuery& query, const MountTable& mounts) {
    ScanScope scope;
    scope.m_AutomountAs = query.assumeAutoFSDriveType();
    for (const std::wstring& type : query.includeFileSystems())
        if (auto bytes = base::wideToBytes(type))
            scope.m_IncludeTypes.push_back(std::move(*bytes));
    for (const std::wstring& type : query.excludeFileSystems())
        if (auto bytes = base::wideToBytes(type))
            scope.m_ExcludeTypes.push_back(std::move(*bytes));

    // Excludes whose paths pass no link name the directories themselves: they hold also where
    // a root reached through a link shows them.
    std::vector<std::pair<std::string, bool>> realExcludes;
    for (const FsQueryPath& exclude : query.excludePaths()) {
        const std::optional<std::string> bytes = base::wideToBytes(exclude.path);
        const std::string path = bytes && !bytes->empty() ? cleanPath(*bytes) : std::string();
        if (path.empty()) {
            note(TRACE_WARNING, "Exclude path left out: not a directory path", exclude.path);
            continue;
        }
        scope.exclude(path, exclude.recursive);
        // Equal only when the directory exists and its path passes no link. Other excludes still
        // hold, but by their text alone.
        if (realDirectory(path) == path)
            realExcludes.emplace_back(path, exclude.recursive);
    }

    for (const FsQueryPath& include : query.includePaths()) {
        ScanRoot root;
        root.recursive = include.recursive;
        if (include.path == L"*" || include.path == L"$local::*") {
            root.path = "/";
            root.realPath = "/";
            root.reach = include.path == L"*" ? RootReach::Everything : RootReach::LocalOnly;
        } else {
            const std::optional<std::string> bytes = base::wideToBytes(include.path);
            if (bytes && !bytes->empty())
                root.path = cleanPath(*bytes);
            if (!root.path.empty())
                root.realPath = realDirectory(root.path);
            // Catches every failure above at once: text that does not convert, an empty path, no
            // working directory, or something that is not a directory.
            if (root.realPath.empty()) {
                note(TRACE_WARNING, "Include path left out: not a directory", include.path);
                continue;
            }
        }
        if (scope.prunesPathOrParent(root.path))
            continue;
        // Looked up by the real path, since a link may lead into another file system than the one
        // its text lies in. When no mount is found the root is kept.
        if (const Mount* mount = mounts.mountHolding(root.realPath);
            mount != nullptr && !scope.enters(*mount, root.reach)) {
            // As a walk from "/" passes through it: the file systems mounted below that are
            // searched are still reached (/dev/shm below /dev).
            if (!scope.addRootsBeyond(root, mounts))
                note(TRACE_WARNING, "Include path left out: its file system is not searched", include.path);
            continue;
        }
        scope.m_Roots.push_back(std::move(root));
    }
    scope.excludeThroughLinks(realExcludes);
    std::sort(scope.m_PrunedPaths.begin(), scope.m_PrunedPaths.end());
    // exclude() appends a path even if it is already stored, and the link step may append more, so
    // duplicates are removed only here, after the sort has made them neighbours.
    scope.m_PrunedPaths.erase(std::unique(scope.m_PrunedPaths.begin(), scope.m_PrunedPaths.end()),
                              scope.m_PrunedPaths.end());
    scope.dropCoveredRoots();
    // Looks at the roots that are left. The size test demands a mount strictly below the root: for
    // the root "/srv/" a shared mount at "/srv/x/" counts, one at "/srv/" itself does not.
    for (const Mount& mount : mounts.mounts())
        for (const ScanRoot& root : scope.m_Roots)
            scope.m_ReachesBindMount =
                scope.m_ReachesBindMount ||
                (mount.sharedDevice && root.recursive && mount.path.size() > root.realPath.size() &&
                 startsWith(mount.path, root.realPath));
    return scope;
}

// By the real directories: whatever path a covered root was given, the covering root's walk
// reaches its files (and answers them under its own path).
void ScanScope::dropCoveredRoots() {
    // Puts every possible cover ahead of what it covers, so one pass is enough: a parent's path is
    // a prefix and sorts first, and for the same directory the recursive root precedes the other
    // and Everything precedes LocalOnly. The given path only makes the order definite.
    std::sort(m_Roots.begin(), m_Roots.end(), [](const ScanRoot& a, const ScanRoot& b) {
        if (a.realPath != b.realPath)
            return a.realPath < b.realPath;
        if (a.recursive != b.recursive)
            return a.recursive;
        if (a.reach != b.reach)
            return a.reach < b.reach;
        return a.path < b.path;
    });
    std::vector<ScanRoot> kept;
    for (ScanRoot& root : m_Roots) {
        bool covered = false;
        for (const ScanRoot& outer : kept) {
            const bool inside =
                outer.recursive ? startsWith(root.realPath, outer.realPath) : root.realPath == outer.realPath;
            if (!inside)
                continue;
            if ((outer.recursive || !root.recursive) && reachCovers(outer.reach, root.reach)) {
                covered = true;
                break;
            }
            // Overlapping, yet not covered: with "/" as LocalOnly and "/mnt/" as Everything both
            // stay, since the first walk may leave out network file systems that the second must
            // enter.
            m_RootsMayOverlap = true;
        }
        if (!covered)
            kept.push_back(std::move(root));
    }
    m_Roots = std::move(kept);
}

void ScanScope::exclude(const std::string& path, bool recursive) {
    if (recursive) {
        // The view must point into the store, not at the argument, which may be a temporary.
        // insert() returns the stored element even for a duplicate, and elements of an
        // unordered_set keep their address when it grows.
        m_Pruned.insert(*m_PrunedStore.insert(path).first);
        m_PrunedPaths.push_back(path);
    } else {
        m_FilesHidden.insert(*m_FilesHiddenStore.insert(path).first);
    }
}

void ScanScope::excludeThroughLinks(const std::vector<std::pair<std::string, bool>>& realExcludes) {
    if (realExcludes.empty())
        return;
    std::vector<ScanRoot> kept;
    for (ScanRoot& root : m_Roots) {
        bool pruned = false;
        // A root that passes no link is walked under its real path, where the excludes already
        // match as they are.
        if (root.path != root.realPath) {
            for (const auto& [path, recursive] : realExcludes) {
                pruned = recursive && startsWith(root.realPath, path);
                if (pruned)
                    break;
                // Rewrites the exclude into the root's own spelling: with the root "/l/" leading
                // to "/data/", the exclude "/data/tmp/" is added as "/l/tmp/". A non-recursive
                // exclude of "/data/" itself becomes "/l/".
                if (startsWith(path, root.realPath))
                    exclude(root.path + path.substr(root.realPath.size()), recursive);
            }
        }
        if (!pruned)
            kept.push_back(std::move(root));
    }
    m_Roots = std::move(kept);
}

bool ScanScope::addRootsBeyond(const ScanRoot& root, const MountTable& mounts) {
    // Only a recursive walk would pass through to the mounts below, and only a root that is itself
    // a mount point is treated so; a directory deeper inside the file system yields nothing.
    if (!root.recursive || mounts.mountAt(root.realPath) == nullptr)
        return false;
    bool added = false;
    for (const Mount* mount :
         mounts.mountsBeyond(root.realPath, [&](const Mount& below) { return enters(below, root.reach); })) {
        ScanRoot beyond = root;
        // Keeps the caller's spelling in the answer: the root "/l/" with real path "/dev/" and a
        // mount at "/dev/shm/" gives the path "/l/shm/".
        beyond.path += mount->path.substr(root.realPath.size());
        beyond.realPath = mount->path;
        // Tested again for the longer path, because an exclude may lie between the root and the
        // mount. If all are excluded, the result is false as well.
        if (prunesPathOrParent(beyond.path))
            continue;
        m_Roots.push_back(std::move(beyond));
        added = true;
    }
    return added;
}

// Tries the directory and then each parent, cutting just after a slash to match the stored form:
// "/a/b/" tests "/a/b/", "/a/" and "/".
bool ScanScope::prunesPathOrParent(std::string_view directory) const {
    for (size_t length = directory.size(); length > 0; --length)
        if (directory[length - 1] == '/' && prunes(directory.substr(0, length)))
            return true;
    return false;
}

bool ScanScope::enters(const Mount& mount, RootReach reach) const {
    // For an automount point the assumed drive type decides together with the exclude list; the
    // include list is not consulted.
    if (mount.automount) {
        if (m_AutomountAs != DRIVE_TYPE_LOCAL && m_AutomountAs != DRIVE_TYPE_REMOTE &&
            m_AutomountAs != DRIVE_TYPE_OTHER)
            return false;
        if (contains(m_ExcludeTypes, mount.type))
            return false;
        return reach == RootReach::Everything || m_AutomountAs == DRIVE_TYPE_LOCAL;
    }
    if (contains(m_ExcludeTypes, mount.type))
        return false;
    // A non-empty include list replaces the pseudo test, so a pseudo file system named there is
    // entered.
    if (!m_IncludeTypes.empty() ? !contains(m_IncludeTypes, mount.type) : mount.pseudo)
        return false;
    return reach == RootReach::Everything || !mount.network;
}

// Sorted copies make the key independent of the order in which the query lists its types. The
// newline after each type keeps "ab" apart from "a" and "b". A type listed twice still appears
// twice, and the reach of the roots is not part of the key.
std::string ScanScope::fileSystemKey() const {
    std::vector<std::string> include = m_IncludeTypes;
    std::vector<std::string> exclude = m_ExcludeTypes;
    std::sort(include.begin(), include.end());
    std::sort(exclude.begin(), exclude.end());
    std::string key = "include:";
    for (const std::string& type : include)
        key.append(type).push_back('\n');
    key += "exclude:";
    for (const std::string& type : exclude)
        key.append(type).push_back('\n');
    key += "automount:" + std::to_string(static_cast<int>(m_AutomountAs));
    return key;
}

} // namespace fsscan
