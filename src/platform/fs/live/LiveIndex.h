// An index that follows the file system after its walk. The walked index stays as it was
// built; what changed since lies in an overlay of directories (names added and names hidden
// per directory) and of replaced trees (the built index is ignored at and below each; the
// overlay holds all of what is there now). The live state is held to a tenth of the built
// index, whatever the changes: a quarter of that for the batch being read (coarsened into the
// trees that hold its changes past it), a quarter for the stale and unwatched trees (coarsened
// into their parents past it), and the rest for the overlay: before a step (an entry looked at,
// a walked tree put in) would pass that, the overlay is merged into a new index, without
// walking; a walked tree too large for the room left goes into that merge straight from its
// walk. Coarsening only ever widens what is walked again.
//
// Changes arrive from a ChangeWatcher on its thread and are applied under the index's own
// lock, one batch at a time, so a search sees the state before a batch or after it. Each
// changed entry is looked at where it lies now (lstat); a directory that is new, moved or
// replaced is walked. Trees the watcher reports stale are walked again by the next query that
// needs them (refresh); trees it cannot follow age from their last walk.
#pragma once

#include "index/Index.h"
#include "live/ChangeWatcher.h"
#include "provider/PreparedQuery.h"
#include "provider/ScannerSettings.h"

#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace fsscan {

class TreeCollector;

class LiveIndex : public ChangeSink {
public:
    struct Counters {
        uint64_t batches = 0;
        uint64_t entries = 0;     // looked at one by one
        uint64_t treesWalked = 0; // new, moved or stale trees walked
        uint64_t rootsWalked = 0; // of them, whole roots of the index
        uint64_t merges = 0;
    };

    // Follows the scope of `query` (prepared already), then walks it. Null with `outcome` set
    // when the walk did not complete. Without a notifier (or with FollowChanges::Off) it ages
    // from its walk as a plain one.
    static std::shared_ptr<LiveIndex> build(const FsQuery& query, unsigned threads, const Deadline& deadline,
                                            FollowChanges follow, WalkOutcome& outcome,
                                            size_t batchLimit = ChangeWatcher::kDefaultBatchLimit);
    ~LiveIndex() override;

    const IndexKey& key() const { return m_Key; }
    // The notifier that follows it, or null when none does.
    const char* backEnd() const { return m_Watcher ? m_Watcher->backEnd() : nullptr; }

    // Walks again the trees `scope` needs that are stale, or that cannot be followed and are
    // older than `maxDataAge` seconds. TimedOut leaves them stale.
    WalkOutcome refresh(const ScanScope& scope, int maxDataAge, const Deadline& deadline);
    // Since when what `scope` covers is known complete and current: now for what is followed,
    // the last walk for the rest.
    IndexTime currentAsOf(const ScanScope& scope) const;
    // As Index::search, over the index as it is now.
    bool search(const NameTest& names, const ScanScope& scope, const Deadline& deadline, IndexMatchSink& sink,
                unsigned threads) const;
    // The index as it is now, as one plain index (merging the overlay into it first), dated
    // by currentAsOf of its whole scope.
    std::shared_ptr<const Index> snapshot();

    // Files of the built index (the overlay's changes aside).
    size_t fileCount() const;
    Counters counters() const;
    // Memory of the built index and of the live state beside it (overlay, stale and
    // unwatched trees, the batch being read or applied and the notifier's own tables), in bytes.
    size_t indexBytes() const;
    size_t liveBytes() const;

    void applyChanges(ChangeBatch& batch) override;
    size_t pendingBudget() const override { return m_PendingBudget.load(std::memory_order_relaxed); }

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

    LiveIndex(const FsQuery& query, unsigned threads);

    // Everything below runs with m_Lock held exclusively, unless it says shared.
    void apply(const ChangeBatch& batch);
    void refreshEntry(const std::string& path, const Deadline& deadline, WalkOutcome& outcome);
    WalkOutcome replaceTree(const std::string& tree, const Deadline& deadline);
    void removeTree(const std::string& tree);
    Delta& deltaOf(const std::string& directory);
    // The stale tree that holds `path`, if any, is known.
    bool inStaleTree(std::string_view path) const; // shared
    void markStale(const std::string& tree);
    size_t treeBytes() const; // shared; of the stale and unwatched trees
    // Coarsens the stale and unwatched trees when they pass their share of the bound.
    void boundTrees();
    // After the built index changed: the bound moved with it.
    void builtChanged();
    // True when `coming` more bytes keep the live state within its bound.
    bool fits(size_t coming);
    // Merges the overlay first when `coming` more bytes would not fit.
    void makeRoom(size_t coming);
    // The built index and the overlay (and `walked`, the walk of `walkedTree`, when given) as
    // the new built index; the overlay is empty after.
    void mergeOverlay(const TreeCollector* walked = nullptr, const std::string& walkedTree = std::string());
    std::shared_ptr<const Index> merged(const IndexTime& builtAt, const TreeCollector* walked,
                                        const std::string& walkedTree) const; // shared
    size_t builtBytes() const;                                                // shared
    bool holdsDirectory(const std::string& directory) const;                  // shared
    uint32_t builtDirectory(std::string_view path) const;                     // shared
    bool inReplacedTree(std::string_view path) const;                         // shared
    bool hidesBuilt(std::string_view directory, std::string_view name) const; // shared
    const ScanRoot* rootHolding(std::string_view directory) const;
    bool walks(const std::string& tree) const;
    std::string realOf(const std::string& path) const;
    std::string givenOf(const std::string& path) const;
    size_t overlayBytes() const; // shared

    PreparedQuery m_Build; // the scope it was built for and follows
    std::vector<std::string> m_RootPaths;
    const unsigned m_Threads;
    IndexKey m_Key;
    std::unique_ptr<ChangeWatcher> m_Watcher;

    mutable std::shared_mutex m_Lock;
    std::shared_ptr<const Index> m_Built;
    IndexTime m_BuiltAt;
    std::map<std::string, Delta, std::less<>> m_Directories; // path -> delta; a tree is one range
    std::set<std::string, std::less<>> m_ReplacedTrees;      // none inside another
    std::set<std::string, std::less<>> m_StaleTrees;         // none inside another
    std::map<std::string, IndexTime> m_Unwatched;            // tree -> its last walk
    ChangeBatch m_Early;                                     // arrived before the walk ended
    Counters m_Counters;
    size_t m_Headroom = 0; // bytes the overlay may still take before the bound is looked at again
    std::atomic<size_t> m_PendingBudget;
};

} // namespace fsscan
