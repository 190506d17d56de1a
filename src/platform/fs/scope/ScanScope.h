// Where a query looks: its include paths resolved to walk roots, its exclude paths, and which
// mounted file systems it may enter.
//
// Include paths: "*" is every file system mounted from "/"; "$local::*" the same without network
// file systems; any other text a directory. Paths are answered as the caller gave them (made
// absolute, "." and repeated "/" cleaned up as text, ".." as the kernel resolves it: as text,
// but after a symbolic link it leaves the link's target), also when they pass a symbolic link;
// the real path only tells which file systems hold a root and which roots overlap. A root whose
// directory lies inside a recursive root of the same reach is dropped, so a file is found once.
// Exclude paths are compared with the walked paths as given, after the same clean-up: excluding
// a link's path does not hide its target. An exclude whose own path passes no link names the
// directory itself, and holds also where a root reached through a link shows it. File-system
// lists: when the include list is not empty only its types are walked, otherwise every type but
// the pseudo file systems; the exclude list removes types in both cases. An automount point that
// is not mounted yet is entered only when the query assumes a drive type for it: local (walked
// by every root), remote or other (not walked by "$local::*"). A root that lies in a file system
// that is not entered is left out, but for the file systems below it that are entered, as a
// walk from "/" reaches them; a file system that is entered but mounted below one that is not
// is still walked (the walker passes through).
#pragma once

#include "fs/FsQuery.h"
#include "mount/MountTable.h"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fsscan {

enum class RootReach : uint8_t { Everything, LocalOnly };

struct ScanRoot {
    std::string path;     // as given, cleaned up, ending with "/"
    std::string realPath; // without symbolic links, ending with "/"
    bool recursive = true;
    RootReach reach = RootReach::Everything;
};

// "/a//b/./c/.." -> "/a/b/" (where c is no link); a relative path is taken from the working
// directory. Empty when there is no working directory to take it from.
std::string cleanPath(const std::string& path);
// The real path of a directory, ending with "/"; empty when it is none.
std::string realDirectory(const std::string& path);

class ScanScope {
public:
    ScanScope() = default;
    // Moves keep the stored paths in place, so the sets of views into them stay valid.
    ScanScope(ScanScope&&) = default;
    ScanScope& operator=(ScanScope&&) = default;
    ScanScope(const ScanScope&) = delete;
    ScanScope& operator=(const ScanScope&) = delete;

    // Paths that cannot be resolved are left out, each with a warning trace.
    static ScanScope resolve(const FsQuery& query, const MountTable& mounts);

    const std::vector<ScanRoot>& roots() const { return m_Roots; }
    // Some roots overlap in a way their paths alone do not settle.
    bool rootsMayOverlap() const { return m_RootsMayOverlap; }
    // A file system shown at two places (a bind mount) is mounted below a recursive root: a
    // directory there is read once, at the path the walk of these roots meets first.
    bool reachesBindMount() const { return m_ReachesBindMount; }

    // Recursive exclude: the directory and everything below it is left out.
    bool prunes(std::string_view directory) const {
        return !m_Pruned.empty() && m_Pruned.count(directory) != 0;
    }
    // Non-recursive exclude: the files directly in the directory are left out.
    bool hidesFilesOf(std::string_view directory) const {
        return !m_FilesHidden.empty() && m_FilesHidden.count(directory) != 0;
    }
    // A directory at or below a recursive exclude (for roots, whose parents are not walked).
    bool prunesPathOrParent(std::string_view directory) const;
    bool hidesAnyFiles() const { return !m_FilesHidden.empty(); }
    bool enters(const Mount& mount, RootReach reach) const;

    const std::vector<std::string>& prunedPaths() const { return m_PrunedPaths; }
    // The query's settings that decide which file systems a walk enters, as one text.
    std::string fileSystemKey() const;

private:
    void exclude(const std::string& path, bool recursive);
    // Excludes given by their real paths (path, recursive) hold where a root reached through a
    // link shows them too; a root inside a recursive one is left out.
    void excludeThroughLinks(const std::vector<std::pair<std::string, bool>>& realExcludes);
    void dropCoveredRoots();
    // For a recursive root at the mount point of a file system that is not entered: the file
    // systems below it that a walk passing through would reach, as roots. False when none is.
    bool addRootsBeyond(const ScanRoot& root, const MountTable& mounts);

    std::vector<ScanRoot> m_Roots;
    bool m_RootsMayOverlap = false;
    bool m_ReachesBindMount = false;
    std::vector<std::string> m_PrunedPaths;
    std::unordered_set<std::string> m_PrunedStore;
    std::unordered_set<std::string_view> m_Pruned;
    std::unordered_set<std::string> m_FilesHiddenStore;
    std::unordered_set<std::string_view> m_FilesHidden;
    std::vector<std::string> m_IncludeTypes;
    std::vector<std::string> m_ExcludeTypes;
    DriveType m_AutomountAs = DRIVE_TYPE_NOT_ASSUMED;
};

} // namespace fsscan
