#include "scope/ScanScope.h"

#include "ScanTrace.h"
#include "base/LosslessText.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <sys/stat.h>

namespace fsscan {

namespace {

void note(int level, const char* what, const std::wstring& path) {
    Tracer* tracer = scanTracer();
    if (!tracer->enabled(level))
        return;
    Trace trace(tracer, L"fsscan::ScanScope::resolve()");
    trace.setLevel(level).pos(__FILE__, __LINE__) << what << " [" << path << "]" << Trace::Modifier(0);
}

// "/a//b/./c/" -> "/a/b/c/"; ".." is resolved against the text, as no directory is read.
std::string normalizeLexically(const std::string& path) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string out = "/";
    for (const std::string& part : parts)
        out.append(part).push_back('/');
    return out;
}

// The real path of a directory, ending with "/"; empty when it is none.
std::string realDirectory(const std::string& path, bool mustExist) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        if (mustExist || path.empty() || path[0] != '/')
            return {};
        return normalizeLexically(path);
    }
    struct stat status {};
    if (mustExist && (::stat(real.get(), &status) != 0 || !S_ISDIR(status.st_mode)))
        return {};
    std::string out(real.get());
    if (out.back() != '/')
        out.push_back('/');
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool reachCovers(RootReach outer, RootReach inner) {
    return outer == RootReach::Everything || inner == RootReach::LocalOnly;
}

} // namespace

ScanScope ScanScope::resolve(const FsQuery& query, const MountTable& mounts) {
    ScanScope scope;
    scope.m_AutomountAs = query.assumeAutoFSDriveType();
    for (const std::wstring& type : query.includeFileSystems())
        if (auto bytes = base::wideToBytes(type))
            scope.m_IncludeTypes.push_back(std::move(*bytes));
    for (const std::wstring& type : query.excludeFileSystems())
        if (auto bytes = base::wideToBytes(type))
            scope.m_ExcludeTypes.push_back(std::move(*bytes));

    for (const FsQueryPath& exclude : query.excludePaths()) {
        const std::optional<std::string> bytes = base::wideToBytes(exclude.path);
        const std::string path = bytes ? realDirectory(*bytes, false) : std::string();
        if (path.empty()) {
            note(TRACE_WARNING, "Exclude path left out: not an absolute directory path", exclude.path);
            continue;
        }
        if (exclude.recursive) {
            scope.m_Pruned.insert(*scope.m_PrunedStore.insert(path).first);
            scope.m_PrunedPaths.push_back(path);
        } else {
            scope.m_FilesHidden.insert(*scope.m_FilesHiddenStore.insert(path).first);
        }
    }
    std::sort(scope.m_PrunedPaths.begin(), scope.m_PrunedPaths.end());
    scope.m_PrunedPaths.erase(std::unique(scope.m_PrunedPaths.begin(), scope.m_PrunedPaths.end()),
                              scope.m_PrunedPaths.end());

    for (const FsQueryPath& include : query.includePaths()) {
        ScanRoot root;
        root.recursive = include.recursive;
        if (include.path == L"*" || include.path == L"$local::*") {
            root.path = "/";
            root.reach = include.path == L"*" ? RootReach::Everything : RootReach::LocalOnly;
        } else {
            const std::optional<std::string> bytes = base::wideToBytes(include.path);
            root.path = bytes ? realDirectory(*bytes, true) : std::string();
            if (root.path.empty()) {
                note(TRACE_WARNING, "Include path left out: not a directory", include.path);
                continue;
            }
        }
        if (scope.prunesPathOrParent(root.path))
            continue;
        if (const Mount* mount = mounts.mountHolding(root.path);
            mount != nullptr && !scope.enters(*mount, root.reach)) {
            note(TRACE_WARNING, "Include path left out: its file system is not searched", include.path);
            continue;
        }
        scope.m_Roots.push_back(std::move(root));
    }
    scope.dropCoveredRoots();
    return scope;
}

void ScanScope::dropCoveredRoots() {
    std::sort(m_Roots.begin(), m_Roots.end(), [](const ScanRoot& a, const ScanRoot& b) {
        if (a.path != b.path)
            return a.path < b.path;
        if (a.recursive != b.recursive)
            return a.recursive;
        return a.reach < b.reach;
    });
    std::vector<ScanRoot> kept;
    for (ScanRoot& root : m_Roots) {
        bool covered = false;
        for (const ScanRoot& outer : kept) {
            const bool inside = outer.recursive ? startsWith(root.path, outer.path) : root.path == outer.path;
            if (!inside)
                continue;
            if ((outer.recursive || !root.recursive) && reachCovers(outer.reach, root.reach)) {
                covered = true;
                break;
            }
            m_RootsMayOverlap = true;
        }
        if (!covered)
            kept.push_back(std::move(root));
    }
    m_Roots = std::move(kept);
}

bool ScanScope::prunesPathOrParent(std::string_view directory) const {
    for (size_t length = directory.size(); length > 0; --length)
        if (directory[length - 1] == '/' && prunes(directory.substr(0, length)))
            return true;
    return false;
}

bool ScanScope::enters(const Mount& mount, RootReach reach) const {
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
    if (!m_IncludeTypes.empty() ? !contains(m_IncludeTypes, mount.type) : mount.pseudo)
        return false;
    return reach == RootReach::Everything || !mount.network;
}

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
