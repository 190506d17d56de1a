// What a followed index holds at one moment: the walked index as it was built, and what changed
// since in an overlay of directories (names added and names hidden per directory) and of
// replaced trees (the built index is ignored at and below each; the overlay holds all of what is
// there now), with the trees to walk again (stale) and those that cannot be followed
// (unwatched). LiveIndex owns one and guards it; a change that walks or merges is made to a copy
// and swapped in, so that queries go on meanwhile.
//
// The live state is held to a tenth of the built index, whatever the changes: a quarter of that
// for the batch being read (coarsened into the trees that hold its changes past it), a quarter
// for the stale and unwatched trees (coarsened into their parents past it), and the rest for the
// overlay: before a step (an entry looked at, a walked tree put in) would pass that, the overlay
// is merged into a new index, without walking; a walked tree too large for the room left goes
// into that merge straight from its walk. Coarsening only ever widens what is walked again.
//
// Each changed entry is looked at where it lies now (lstat); a directory that is new, moved or
// replaced is walked. Not thread-safe; the const members only read.
#pragma once

#include "index/Index.h"
#include "live/ChangeWatcher.h"
#include "prepared/PreparedQuery.h"

#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace fsscan {

class MountTable;
class TreeCollector;

class LiveState {
public:
    struct Counters {
        uint64_t batches = 0;
        uint64_t entries = 0;      // looked at one by one
        uint64_t treesWalked = 0;  // new, moved or stale trees walked
        uint64_t rootsWalked = 0;  // of them, whole roots of the index
        uint64_t rootsRevised = 0; // whole roots of the index proven by their stamps
        uint64_t treesRevised = 0; // stale trees proven by the stamps of their directories
        uint64_t merges = 0;
    };

    // `build` and `rootPaths` (of its scope) outlive the state and its copies.
    LiveState(const PreparedQuery& build, const std::vector<std::string>& rootPaths, unsigned threads)
        : m_Build(build), m_RootPaths(rootPaths), m_Threads(threads) {}

    // The walk's index, built from `builtAt` on, with the trees inside it it cannot follow.
    void start(std::shared_ptr<const Index> built, const IndexTime& builtAt,
               const std::vector<std::string>& unwatched);
    bool started() const { return m_Built != nullptr; }

    // A batch of changes, its paths as the query gave them.
    void apply(const ChangeBatch& batch);
    // True when `batch` walks nothing and fits the room left beside the overlay, so applying it
    // is short.
    bool changesInPlace(const ChangeBatch& batch) const;
    // The trees `scope` needs walked again: stale, or unwatched and older than `maxDataAge`.
    std::vector<std::string> treesToRefresh(const ScanScope& scope, int maxDataAge) const;
    struct StampedTree {
        std::string path;
        uint32_t directory; // in the built index
    };
    // The trees that cannot be followed and that `scope` needs, sorted, none inside another:
    // those their directories' stamps can prove (on file systems that report every change, with
    // no file system inside that does not or that is shown twice), and those a query walks.
    struct UnwatchedTrees {
        std::vector<StampedTree> provable;
        std::vector<std::string> toWalk;
    };
    UnwatchedTrees unwatchedTreesOf(const ScanScope& scope) const;
    // The roots of `scope` as trees of the built index that their stamps can prove; false where
    // one is not such a tree.
    bool rootTreesOf(const ScanScope& scope, std::vector<StampedTree>& trees) const;
    // The directories of `trees` (provable ones) that their stamps do not prove now, looked at on
    // up to the state's threads: a stamp that moved or that the index does not know, a directory
    // the overlay holds, a tree the overlay replaced.
    std::vector<std::string> unprovenDirectories(const std::vector<StampedTree>& trees,
                                                 const Deadline& deadline) const;
    // Walks `trees` again (watching them again first, when `watcher` is given). TimedOut leaves
    // the rest stale.
    WalkOutcome refresh(const std::vector<std::string>& trees, ChangeWatcher* watcher,
                        const Deadline& deadline);
    // Reads again `directories` (of unwatched trees, by unprovenDirectories), each by its stamps
    // or else by a walk; they stay unwatched. TimedOut leaves the rest as they were.
    WalkOutcome reread(const std::vector<std::string>& directories, const Deadline& deadline);
    bool overlayEmpty() const { return m_Directories.empty() && m_ReplacedTrees.empty(); }
    // The built index and the overlay as the new built index; the overlay is empty after.
    void mergeOverlay(const TreeCollector* walked = nullptr, const std::string& walkedTree = std::string());

    const std::shared_ptr<const Index>& built() const { return m_Built; }
    // Each root of `scope` is a directory read by the walk or by a walk of a tree since.
    bool holdsRoots(const ScanScope& scope) const;
    IndexTime currentAsOf(const ScanScope& scope, bool followed) const;
    bool search(const NameTest& names, const ScanScope& scope, const Deadline& deadline, IndexMatchSink& sink,
                unsigned threads) const;
    const Counters& counters() const { return m_Counters; }
    size_t builtBytes() const;
    size_t overlayBytes() const;
    size_t treeBytes() const; // of the stale and unwatched trees
    // The share of the bound the batches being read may take.
    size_t pendingBudget() const;

    std::string realOf(const std::string& path) const;
    std::string givenOf(const std::string& path) const;

private:
    struct FileFacts {
        EntryType type = EntryType::Other;
        uint32_t inode = 0;
    };
    // The built index's files of a directory minus `hidden`, plus `added`; inside a replaced
    // tree the directory has no built part.
    struct Delta {
        std::unordered_map<std::string, FileFacts> added;
        std::unordered_set<std::string> hidden;
    };

    void refreshEntry(const std::string& path, const Deadline& deadline, WalkOutcome& outcome);
    WalkOutcome replaceTree(const std::string& tree, const Deadline& deadline);
    bool reviseByStamps(const std::string& tree, const Deadline& deadline, WalkOutcome& outcome);
    void traceRevision(const std::string& tree, size_t checked, size_t reread) const;
    void removeTree(const std::string& tree);
    Delta& deltaOf(const std::string& directory);
    // The stale tree that holds `path`, if any, is known.
    bool inStaleTree(std::string_view path) const;
    void markStale(const std::string& tree);
    // Coarsens the stale and unwatched trees when they pass their share of the bound.
    void boundTrees();
    size_t overlayLimit() const;
    // True when `coming` more bytes keep the live state within its bound.
    bool fits(size_t coming);
    // Merges the overlay first when `coming` more bytes would not fit.
    void makeRoom(size_t coming);
    std::shared_ptr<const Index> merged(const IndexTime& builtAt, const TreeCollector* walked,
                                        const std::string& walkedTree) const;
    bool holdsDirectory(const std::string& directory) const;
    // The walk met the directory but did not read it.
    bool notRead(const std::string& directory) const;
    uint32_t builtDirectory(std::string_view path) const;
    bool inReplacedTree(std::string_view path) const;
    bool hidesBuilt(std::string_view directory, std::string_view name) const;
    const ScanRoot* rootHolding(std::string_view directory) const;
    bool walks(const std::string& tree, const MountTable& mounts) const;
    // On a file system that reports every change, with none inside that does not or that is
    // shown twice.
    bool stampsCanProve(const std::string& tree, const MountTable& mounts) const;

    const PreparedQuery& m_Build; // the scope it was built for and follows
    const std::vector<std::string>& m_RootPaths;
    const unsigned m_Threads;
    std::shared_ptr<const Index> m_Built;
    IndexTime m_BuiltAt;
    std::map<std::string, Delta, std::less<>> m_Directories; // path -> delta; a tree is one range
    std::set<std::string, std::less<>> m_ReplacedTrees;      // none inside another
    std::set<std::string, std::less<>> m_StaleTrees;         // none inside another
    std::map<std::string, IndexTime> m_Unwatched;            // tree -> its last walk
    Counters m_Counters;
    size_t m_Headroom = 0; // bytes the overlay may still take before the bound is looked at again
    // The directories of replaced trees that their walk entered but did not read.
    std::set<std::string, std::less<>> m_NotRead;
};

} // namespace fsscan
