#include "live/LiveState.h"

#include "ParallelSlices.h"

#include "ScanTrace.h"
#include "base/UniqueFd.h"
#include "index/IndexBuilder.h"
#include "mount/MountTableCache.h"
#include "prepared/IndexBuild.h"
#include "walk/FileStatus.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace fsscan {

namespace {

constexpr size_t kNodeBytes = kPathItemBytes;

// Fed from lstat for entries below a root, so a link is recorded as a link and not as what it
// points to.
EntryType typeOf(mode_t mode) {
    if (S_ISREG(mode))
        return EntryType::Regular;
    if (S_ISLNK(mode))
        return EntryType::SymbolicLink;
    return S_ISDIR(mode) ? EntryType::Directory : EntryType::Other;
}

// A root that is not recursive covers its own directory alone. Pruning and hiding win over any
// root that matches, so a directory inside a root can still be out of scope.
bool inScopeOf(const ScanScope& scope, std::string_view directory) {
    bool inside = false;
    for (const ScanRoot& root : scope.roots())
        inside = inside || (root.recursive ? isInTree(directory, root.path) : directory == root.path);
    return inside && !scope.prunesPathOrParent(directory) && !scope.hidesFilesOf(directory);
}

// At most a directory, a hidden and an added name, a replaced and a stale tree.
size_t entryBytes(const std::string& path) { return 5 * kNodeBytes + 4 * path.size() + 2; }

// A tree the query needs: a recursive root meets it, or a root lies in it.
bool scopeNeeds(const ScanScope& scope, const std::string& tree) {
    // With a root "/a/b/" that is not recursive, the tree "/a/" is needed because the root lies in
    // it, but "/a/b/c/" is not, as the root takes nothing from below its own directory.
    for (const ScanRoot& root : scope.roots())
        if (isInTree(root.path, tree) || (root.recursive && isInTree(tree, root.path)))
            return true;
    return false;
}

// Drops the built index's matches that the overlay replaces.
class OverlayFilter : public IndexMatchSink {
public:
    template <typename Hides>
    OverlayFilter(IndexMatchSink& sink, Hides hides) : m_Sink(sink), m_Hides(hides) {}
    // A hidden name answers true without reaching the sink, so the search goes on as if the sink
    // had taken it. A false from the sink is passed through unchanged.
    bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) override {
        return m_Hides(directory, name) || m_Sink.onMatch(directory, name, facts);
    }

private:
    IndexMatchSink& m_Sink;
    std::function<bool(std::string_view, std::string_view)> m_Hides;
};

} // namespace

// The directories and files of a walked tree, per worker, named by cookie.
class TreeCollector : public WalkVisitor {
public:
    struct File {
        uint64_t directory;
        std::string name;
        EntryType type;
        uint32_t inode;
    };

    // At least one worker slot exists, so worker 0 has a place to write even when no thread count
    // is given.
    TreeCollector(const ScanScope& scope, RootReach reach, unsigned threads)
        : m_Scope(scope), m_Reach(reach), m_Workers(threads == 0 ? 1 : threads) {}

    void visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                    size_t count) override {
        for (size_t i = 0; i < count; ++i)
            m_Workers[worker].files.push_back(File{directory.cookie, std::string(entries[i].name),
                                                   entries[i].type, static_cast<uint32_t>(entries[i].inode)});
    }
    bool enterDirectory(unsigned worker, const WalkDirectory&, std::string_view path, std::string_view,
                        uint64_t& cookie) override {
        if (m_Scope.prunes(path))
            return false;
        cookie = m_Next.fetch_add(1, std::memory_order_relaxed);
        m_Workers[worker].directories.emplace_back(cookie, std::string(path));
        return true;
    }
    bool crossMount(const Mount& mount, uint32_t) override { return m_Scope.enters(mount, m_Reach); }
    void skipDirectory(unsigned worker, uint64_t cookie) override {
        m_Workers[worker].notRead.push_back(cookie);
    }

    template <typename F> void forEachDirectory(F&& f) const {
        for (const Worker& worker : m_Workers)
            for (const auto& directory : worker.directories)
                f(directory.first, directory.second);
    }
    template <typename F> void forEachFile(F&& f) const {
        for (const Worker& worker : m_Workers)
            for (const File& file : worker.files)
                f(file);
    }
    // The directories entered but not read, `tree` being the walk's own (cookie 0).
    std::vector<std::string> notRead(const std::string& tree) const {
        std::unordered_set<uint64_t> cookies;
        for (const Worker& worker : m_Workers)
            cookies.insert(worker.notRead.begin(), worker.notRead.end());
        std::vector<std::string> paths;
        if (cookies.count(0) != 0)
            paths.push_back(tree);
        forEachDirectory([&](uint64_t cookie, const std::string& path) {
            if (cookies.count(cookie) != 0)
                paths.push_back(path);
        });
        return paths;
    }
    // What the tree would cost in the overlay.
    size_t overlayBytes() const {
        size_t bytes = 0;
        forEachDirectory([&](uint64_t, const std::string& path) { bytes += kNodeBytes + path.size(); });
        forEachFile([&](const File& file) { bytes += kNodeBytes + file.name.size(); });
        return bytes;
    }

private:
    struct Worker {
        std::vector<std::pair<uint64_t, std::string>> directories;
        std::vector<File> files;
        std::vector<uint64_t> notRead;
    };
    const ScanScope& m_Scope;
    const RootReach m_Reach;
    std::vector<Worker> m_Workers;
    std::atomic<uint64_t> m_Next{1}; // 0 is the tree itself
};

namespace {

// `path`, in the tree of `from`, moved to the tree of `to` (both ending with "/"); `from` without
// its "/" becomes `to` without it.
std::string rebased(const std::string& path, const std::string& from, const std::string& to) {
    // From "/link/" to "/data/x/", the path "/link/a/" becomes "/data/x/a/". The entry "/link" is
    // shorter than `from`, so substr at from.size() would throw; it becomes "/data/x" instead.
    return path.size() < from.size() ? to.substr(0, to.size() - 1) : to + path.substr(from.size());
}

// The entry that names the tree `tree` (ending with "/"): "/" names itself.
std::string entryOfTree(const std::string& tree) {
    return tree == "/" ? tree : tree.substr(0, tree.size() - 1);
}

} // namespace

// The notifiers and the mount table name directories by their real paths, the index by the
// paths of its roots as the query gave them.
std::string LiveState::realOf(const std::string& path) const {
    // The first root that holds the path and has a different real path decides. A path under no
    // such root comes back unchanged, so callers can convert without checking first.
    for (const ScanRoot& root : m_Build.scope.roots())
        if (!root.realPath.empty() && root.realPath != root.path && isInTree(path, root.path))
            return rebased(path, root.path, root.realPath);
    return path;
}

// The way back from realOf, needed for what a watcher reports, since the containers here are keyed
// by the paths the query gave.
std::string LiveState::givenOf(const std::string& path) const {
    for (const ScanRoot& root : m_Build.scope.roots())
        if (!root.realPath.empty() && root.realPath != root.path && isInTree(path, root.realPath))
            return rebased(path, root.realPath, root.path);
    return path;
}

void LiveState::start(std::shared_ptr<const Index> built, const IndexTime& builtAt,
                      const std::vector<std::string>& unwatched) {
    m_Built = std::move(built);
    m_BuiltAt = builtAt;
    const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while its mounts are read
    for (const std::string& tree : unwatched)
        if (walks(tree, *mounts))
            m_Unwatched[tree] = builtAt;
    boundTrees();
}

void LiveState::apply(const ChangeBatch& batch) {
    ++m_Counters.batches;
    const IndexTime now = IndexTime::now();
    for (const std::string& tree : batch.staleTrees)
        if (scopeNeeds(m_Build.scope, tree))
            markStale(tree);
    const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while its mounts are read
    for (const std::string& tree : batch.unwatchedTrees)
        if (walks(tree, *mounts))
            m_Unwatched.emplace(tree, now);
    std::string walked; // the last tree walked in this batch: entries inside it are already seen
    for (const std::string& entry : batch.entries) {
        if ((!walked.empty() && isInTree(entry, walked)) || inStaleTree(entry))
            continue; // walked already, or to be walked
        ++m_Counters.entries;
        WalkOutcome outcome = WalkOutcome::Completed;
        refreshEntry(entry, Deadline(), outcome);
        if (outcome != WalkOutcome::Completed)
            markStale(entry + "/");
        else if (holdsDirectory(entry + "/"))
            walked = entry + "/";
    }
    boundTrees();
    makeRoom(0);
}

// A tree that cannot be followed matters only when a walk of the scope goes into it (a pseudo
// file system mounted inside the scope, say, is never walked). The mount table is read once for
// all the trees of a batch: watches running short leave tens of thousands.
bool LiveState::walks(const std::string& tree, const MountTable& mounts) const {
    const ScanRoot* root = rootHolding(tree);
    if (root == nullptr || m_Build.scope.prunesPathOrParent(tree))
        return false;
    const Mount* mounted = mounts.mountAt(realOf(tree));
    return mounted == nullptr || root->path == tree || m_Build.scope.enters(*mounted, root->reach);
}

// The first matching root wins, so with overlapping roots their order decides whose reach and
// recursion apply. The pointer leads into the scope of m_Build, which outlives this state.
const ScanRoot* LiveState::rootHolding(std::string_view directory) const {
    for (const ScanRoot& root : m_Build.scope.roots())
        if (root.recursive ? isInTree(directory, root.path) : directory == root.path)
            return &root;
    return nullptr;
}

// Looks at `path` (no trailing "/", but "/" itself) where it lies now and makes the index agree.
void LiveState::refreshEntry(const std::string& path, const Deadline& deadline, WalkOutcome& outcome) {
    makeRoom(entryBytes(path));
    const std::string tree = path == "/" ? path : path + "/";
    bool isRoot = false;
    for (const ScanRoot& root : m_Build.scope.roots())
        isRoot = isRoot || root.path == tree;
    // A root is reached as the walk reached it, through a link if it was given through one.
    struct stat status;
    const bool exists = (isRoot ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status)) == 0;
    if (!exists && errno != ENOENT && errno != ENOTDIR) {
        // Cannot tell (a path too long to name, say): the walk of its directory will.
        markStale(isRoot ? tree : std::string(directoryOfEntry(path)));
        return;
    }
    if (isRoot) {
        if (exists && S_ISDIR(status.st_mode))
            outcome = replaceTree(tree, deadline);
        else
            removeTree(tree);
        return;
    }
    const std::string directory(directoryOfEntry(path));
    const ScanRoot* root = rootHolding(directory);
    if (root == nullptr || m_Build.scope.prunesPathOrParent(directory) || !holdsDirectory(directory) ||
        notRead(directory))
        return; // what the walk does not read, the index does not hold
    const std::string name = path.substr(directory.size());
    if (holdsDirectory(tree))
        removeTree(tree);
    Delta& delta = deltaOf(directory);
    delta.added.erase(name);
    if (!inReplacedTree(directory))
        delta.hidden.insert(name);
    if (!exists)
        return;
    if (S_ISDIR(status.st_mode)) {
        if (root->recursive && !m_Build.scope.prunes(tree))
            outcome = replaceTree(tree, deadline);
        return;
    }
    delta.added[name] = FileFacts{typeOf(status.st_mode), static_cast<uint32_t>(status.st_ino)};
}

WalkOutcome LiveState::replaceTree(const std::string& tree, const Deadline& deadline) {
    ++m_Counters.treesWalked;
    const ScanRoot* root = rootHolding(tree);
    if (root != nullptr && root->path == tree)
        ++m_Counters.rootsWalked;
    const RootReach reach = root != nullptr ? root->reach : RootReach::Everything;
    const std::shared_ptr<const MountTable> mounts = currentMountTable();
    TreeCollector collector(m_Build.scope, reach, m_Threads);
    const Mount* mounted = mounts->mountAt(realOf(tree));
    // A file system mounted on the tree's own directory that the scope does not enter shows
    // an empty directory, as in a walk of its parent.
    const bool enters = mounted == nullptr || (root != nullptr && root->path == tree) ||
                        m_Build.scope.enters(*mounted, reach);
    if (enters) {
        WalkOptions options;
        options.threads = m_Threads;
        options.mounts = mounts->empty() ? nullptr : mounts.get();
        options.identifyEveryDirectory = m_Build.scope.rootsMayOverlap() || mounts->empty();
        options.deadline = deadline;
        const bool recursive = root == nullptr || root->recursive;
        const WalkOutcome outcome =
            walk({WalkRoot::of(tree, realOf(tree), recursive, 0)}, collector, options);
        if (outcome != WalkOutcome::Completed)
            return outcome;
    }
    const bool fitsOverlay = fits(collector.overlayBytes() + 2 * kNodeBytes + tree.size());
    removeTree(tree);
    for (const std::string& path : enters ? collector.notRead(tree) : std::vector<std::string>{tree})
        m_NotRead.insert(path);
    if (!fitsOverlay) {
        mergeOverlay(&collector, tree);
        return WalkOutcome::Completed;
    }
    std::unordered_map<uint64_t, Delta*> byCookie;
    byCookie[0] = &deltaOf(tree);
    collector.forEachDirectory(
        [&](uint64_t cookie, const std::string& path) { byCookie[cookie] = &deltaOf(path); });
    collector.forEachFile([&](const TreeCollector::File& file) {
        byCookie[file.directory]->added[file.name] = FileFacts{file.type, file.inode};
    });
    return WalkOutcome::Completed;
}

// The built index is ignored at and below `tree` from now on, and the overlay forgets it.
void LiveState::removeTree(const std::string& tree) {
    for (auto it = m_Directories.lower_bound(tree); it != m_Directories.end() && isInTree(it->first, tree);)
        it = m_Directories.erase(it);
    for (auto it = m_NotRead.lower_bound(tree); it != m_NotRead.end() && isInTree(*it, tree);)
        it = m_NotRead.erase(it);
    if (inReplacedTree(tree))
        return;
    for (auto it = m_ReplacedTrees.lower_bound(tree); it != m_ReplacedTrees.end() && isInTree(*it, tree);)
        it = m_ReplacedTrees.erase(it);
    m_ReplacedTrees.insert(tree);
}

// Creates the delta when there is none, and even an empty one makes holdsDirectory true. Call it
// only for a directory that the index should hold.
LiveState::Delta& LiveState::deltaOf(const std::string& directory) {
    auto found = m_Directories.find(directory);
    if (found == m_Directories.end())
        found = m_Directories.emplace(directory, Delta()).first;
    return found->second;
}

// Because replaced trees do not nest, only the last one sorting at or before `path` can hold it.
// With "/a/" and "/b/" in the set, "/b/x/" is tested against "/b/" alone. `path` needs its
// trailing "/", since "/b" sorts before "/b/".
bool LiveState::inReplacedTree(std::string_view path) const {
    auto it = m_ReplacedTrees.upper_bound(path);
    return it != m_ReplacedTrees.begin() && isInTree(path, *std::prev(it));
}

bool LiveState::holdsDirectory(const std::string& directory) const {
    if (m_Directories.count(directory) != 0)
        return true;
    return !inReplacedTree(directory) && builtDirectory(directory) != kNoEntry;
}

bool LiveState::notRead(const std::string& directory) const {
    if (m_NotRead.count(directory) != 0)
        return true;
    if (inReplacedTree(directory))
        return false;
    const uint32_t built = builtDirectory(directory);
    return built != kNoEntry && (m_Built->view().directories[built].flags & kDirectoryNotRead) != 0;
}

bool LiveState::holdsRoots(const ScanScope& scope) const {
    for (const ScanRoot& root : scope.roots())
        if (inReplacedTree(root.path) ? m_Directories.count(root.path) == 0 || m_NotRead.count(root.path) != 0
                                      : !m_Built->holdsWalkedDirectory(root.path))
            return false;
    return true;
}

// The view's first rootCount directories are its roots. When one root holds the path but has no
// such directory, the next is tried. The size test keeps substr from throwing on a path given
// without its last "/".
uint32_t LiveState::builtDirectory(std::string_view path) const {
    const IndexView& view = m_Built->view();
    for (uint32_t r = 0; r < view.rootCount; ++r) {
        const IndexDirectory& top = view.directories[r];
        const std::string_view rootPath(view.names + top.nameOffset, top.nameLength);
        if (!isInTree(path, rootPath) || path.size() < rootPath.size())
            continue;
        const uint32_t found = m_Built->descend(r, path.substr(rootPath.size()));
        if (found != kNoEntry)
            return found;
    }
    return kNoEntry;
}

// Added names hide the built ones too; otherwise a changed file would be reported from both the
// index and the overlay.
bool LiveState::hidesBuilt(std::string_view directory, std::string_view name) const {
    auto found = m_Directories.find(directory);
    if (found != m_Directories.end()) {
        const std::string key(name);
        if (found->second.hidden.count(key) != 0 || found->second.added.count(key) != 0)
            return true;
    }
    return inReplacedTree(directory);
}

std::vector<std::string> LiveState::treesToRefresh(const ScanScope& scope, int maxDataAge) const {
    std::vector<std::string> trees;
    for (const std::string& tree : m_StaleTrees)
        if (scopeNeeds(scope, tree))
            trees.push_back(tree);
    for (const auto& unwatched : m_Unwatched)
        if (scopeNeeds(scope, unwatched.first) && !youngerThan(unwatched.second, maxDataAge))
            trees.push_back(unwatched.first);
    ChangeBatch normal;
    normal.staleTrees = std::move(trees);
    normal.normalise();
    return std::move(normal.staleTrees);
}

LiveState::UnwatchedTrees LiveState::unwatchedTreesOf(const ScanScope& scope) const {
    // A directory the walk did not read (reached again through a bind mount, or unreadable)
    // holds nothing for a walk either; its parent tells when it changes. One that is no longer
    // there (removed, moved away, replaced by a link) was reported by its parent too, and what
    // is there now is in the overlay. Each tree is looked up in the built index once: a look-up
    // reads every subdirectory name on the way, and trees past the watch share may be thousands.
    ChangeBatch trees;
    std::unordered_map<std::string, uint32_t> builtOf;
    for (const auto& unwatched : m_Unwatched) {
        const std::string& tree = unwatched.first;
        if (!scopeNeeds(scope, tree))
            continue;
        const uint32_t built = inReplacedTree(tree) ? kNoEntry : builtDirectory(tree);
        const bool notRead =
            m_NotRead.count(tree) != 0 ||
            (built != kNoEntry && (m_Built->view().directories[built].flags & kDirectoryNotRead) != 0);
        const bool held = m_Directories.count(tree) != 0 || built != kNoEntry;
        if (!notRead && held) {
            trees.staleTrees.push_back(tree);
            builtOf.emplace(tree, built);
        }
    }
    trees.normalise();

    // A tree the built index holds is proven by its directories' stamps where they can prove it.
    UnwatchedTrees found;
    const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while its mounts are read
    for (std::string& tree : trees.staleTrees) {
        const uint32_t built = builtOf.at(tree);
        if (built != kNoEntry && stampsCanProve(tree, *mounts))
            found.provable.push_back(StampedTree{std::move(tree), built});
        else
            found.toWalk.push_back(std::move(tree));
    }
    return found;
}

bool LiveState::rootTreesOf(const ScanScope& scope, std::vector<StampedTree>& trees) const {
    const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while its mounts are read
    for (const ScanRoot& root : scope.roots()) {
        const uint32_t built = inReplacedTree(root.path) ? kNoEntry : builtDirectory(root.path);
        if (built == kNoEntry || notRead(root.path) || !stampsCanProve(root.path, *mounts))
            return false;
        trees.push_back(StampedTree{root.path, built});
    }
    return true;
}

bool LiveState::stampsCanProve(const std::string& tree, const MountTable& mounts) const {
    const std::string real = realOf(tree);
    const Mount* holding = mounts.mountHolding(real);
    bool stamped = holding != nullptr && reportsEveryChange(*holding) && !holding->sharedDevice;
    for (const Mount& mount : mounts.mounts())
        stamped =
            stamped && !(isInTree(mount.path, real) && (mount.sharedDevice || !reportsEveryChange(mount)));
    return stamped;
}

std::vector<std::string> LiveState::unprovenDirectories(const std::vector<StampedTree>& trees,
                                                        const Deadline& deadline) const {
    const IndexView& view = m_Built->view();
    // Every directory of the trees, each with the one it was reached from, put in a list first
    // so that the list can be shared evenly among the threads; a path is made only where it is
    // looked at. Roots given through links are stamped where they lead.
    constexpr uint32_t kTop = UINT32_MAX;
    struct Look {
        uint32_t directory;
        uint32_t from; // the look of its parent, or kTop and its tree
        uint32_t tree;
    };
    std::vector<Look> looks;
    for (uint32_t t = 0; t < trees.size(); ++t) {
        looks.push_back(Look{trees[t].directory, kTop, t});
        for (size_t at = looks.size() - 1; at < looks.size(); ++at) {
            const IndexDirectory& directory = view.directories[looks[at].directory];
            for (uint32_t c = directory.firstChild; c < directory.firstChild + directory.childCount; ++c)
                looks.push_back(Look{c, static_cast<uint32_t>(at), t});
        }
    }
    std::vector<std::string> realTrees;
    for (const StampedTree& tree : trees)
        realTrees.push_back(realOf(tree.path));

    constexpr size_t kLooksPerSlice = 256;
    std::vector<std::vector<std::string>> found((looks.size() + kLooksPerSlice - 1) / kLooksPerSlice);
    shareSlices(found.size(), m_Threads, [&](size_t slice) {
        std::vector<uint32_t> chain;
        std::string path;
        std::string real;
        for (size_t i = slice * kLooksPerSlice; i < std::min(looks.size(), (slice + 1) * kLooksPerSlice);
             ++i) {
            if (deadline.passed())
                return;
            const Look& look = looks[i];
            chain.clear();
            for (uint32_t at = static_cast<uint32_t>(i); looks[at].from != kTop; at = looks[at].from)
                chain.push_back(looks[at].directory);
            path = trees[look.tree].path;
            for (auto d = chain.rbegin(); d != chain.rend(); ++d)
                path.append(view.names + view.directories[*d].nameOffset, view.directories[*d].nameLength)
                    .push_back('/');
            if (inReplacedTree(path)) {
                if (m_ReplacedTrees.count(path) != 0)
                    found[slice].push_back(path); // the overlay holds all of it
                continue;
            }
            const std::string& top = trees[look.tree].path;
            const char* where = path.c_str();
            if (realTrees[look.tree] != top) {
                real = realTrees[look.tree] + path.substr(top.size());
                where = real.c_str();
            }
            const IndexDirectory& directory = view.directories[look.directory];
            DirectoryStamp now;
            if (m_Directories.count(path) != 0 || !directory.stamp.known() ||
                !stampDirectoryEntry(AT_FDCWD, where, now) || !directory.stamp.sameAs(now))
                found[slice].push_back(path);
        }
    });
    std::vector<std::string> unproven;
    for (auto& part : found)
        for (std::string& path : part)
            unproven.push_back(std::move(path));
    return unproven;
}

WalkOutcome LiveState::reread(const std::vector<std::string>& directories, const Deadline& deadline) {
    for (const std::string& directory : directories) {
        if (inReplacedTree(directory) && m_ReplacedTrees.count(directory) == 0)
            continue; // inside one read again before it
        WalkOutcome outcome = WalkOutcome::Completed;
        if (!reviseByStamps(directory, deadline, outcome))
            refreshEntry(entryOfTree(directory), deadline, outcome);
        if (outcome != WalkOutcome::Completed)
            return outcome;
    }
    boundTrees();
    makeRoom(0);
    return WalkOutcome::Completed;
}

WalkOutcome LiveState::refresh(const std::vector<std::string>& trees, ChangeWatcher* watcher,
                               const Deadline& deadline) {
    const IndexTime now = IndexTime::now();
    for (const std::string& tree : trees) {
        for (auto it = m_Unwatched.lower_bound(tree); it != m_Unwatched.end() && isInTree(it->first, tree);)
            it = m_Unwatched.erase(it);
        if (watcher != nullptr) {
            const std::vector<std::string> unwatched = watcher->watch(realOf(tree), deadline, m_Threads);
            const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while read
            for (const std::string& path : unwatched)
                if (walks(givenOf(path), *mounts))
                    m_Unwatched[givenOf(path)] = now;
        }
        WalkOutcome outcome = WalkOutcome::Completed;
        if (!reviseByStamps(tree, deadline, outcome))
            refreshEntry(entryOfTree(tree), deadline, outcome);
        if (outcome != WalkOutcome::Completed)
            return outcome;
        for (auto it = m_StaleTrees.lower_bound(tree); it != m_StaleTrees.end() && isInTree(*it, tree);)
            it = m_StaleTrees.erase(it);
    }
    boundTrees();
    makeRoom(0);
    return WalkOutcome::Completed;
}

// A stale tree held by the built index is proven by the stamps of its directories, from the top
// down: a directory whose stamp is the one the walk took holds the entries the walk read (each
// stamp kept is settled), so only the others are read again, their new subdirectories walked.
// An unchanged directory leads by each name to the directory the index knows, so its
// subdirectories are reached by path. False, with nothing changed, where the tree is not all in
// the built index or its top cannot be read: it is walked instead.
bool LiveState::reviseByStamps(const std::string& tree, const Deadline& deadline, WalkOutcome& outcome) {
    const ScanRoot* root = rootHolding(tree);
    if (root == nullptr || !root->recursive || inReplacedTree(tree))
        return false;
    auto replaced = m_ReplacedTrees.lower_bound(tree);
    if (replaced != m_ReplacedTrees.end() && isInTree(*replaced, tree))
        return false;
    const uint32_t top = builtDirectory(tree);
    if (top == kNoEntry)
        return false;
    // A file system shown at two places inside the tree is read once, at the path a walk of the
    // tree meets first, which only such a walk tells.
    const std::string realTree = realOf(tree);
    const std::shared_ptr<const MountTable> mounts = currentMountTable(); // held while its mounts are read
    for (const Mount& mount : mounts->mounts())
        if (mount.sharedDevice && isInTree(mount.path, realTree))
            return false;
    // Room made for the changes may merge them into a new index, whose directories are
    // numbered anew: what is still to be proven is found again in it, by path, and a directory
    // it does not hold is walked.
    const Index* built = m_Built.get();
    const IndexView* view = &m_Built->view();
    struct Pending {
        std::string path;
        uint32_t directory;
    };
    std::vector<Pending> stack{Pending{tree, top}};
    auto nameOf = [&](uint32_t d) {
        return std::string(view->names + view->directories[d].nameOffset, view->directories[d].nameLength);
    };
    auto rebase = [&] {
        built = m_Built.get();
        view = &m_Built->view();
        std::vector<Pending> kept;
        for (Pending& pending : stack) {
            pending.directory = builtDirectory(pending.path);
            if (pending.directory != kNoEntry)
                kept.push_back(std::move(pending));
            else if (outcome == WalkOutcome::Completed)
                outcome = replaceTree(pending.path, deadline);
        }
        stack = std::move(kept);
    };
    DirectoryStream stream;
    std::vector<RawEntry> batch;
    size_t reread = 0;
    size_t checked = 0;
    while (!stack.empty()) {
        if (deadline.passed() || outcome != WalkOutcome::Completed) {
            if (outcome == WalkOutcome::Completed)
                outcome = WalkOutcome::TimedOut;
            return true;
        }
        Pending here = std::move(stack.back());
        stack.pop_back();
        ++checked;
        const std::string real = realOf(here.path);
        DirectoryStamp now;
        {
            const IndexDirectory& directory = view->directories[here.directory];
            if (directory.stamp.known() && stampDirectoryEntry(AT_FDCWD, real.c_str(), now) &&
                directory.stamp.sameAs(now)) {
                for (uint32_t c = directory.firstChild; c < directory.firstChild + directory.childCount; ++c)
                    stack.push_back(Pending{here.path + nameOf(c) + "/", c});
                continue;
            }
        }
        // A directory the walk did not read holds nothing to set what is there now against (it
        // was reached again through a bind mount since gone, say): it is walked.
        if ((view->directories[here.directory].flags & kDirectoryNotRead) != 0) {
            outcome = replaceTree(here.path, deadline);
            if (outcome != WalkOutcome::Completed)
                return true;
            if (m_Built.get() != built)
                rebase();
            continue;
        }
        // Read again: what it holds now, against what the walk read.
        base::UniqueFd fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW));
        if (!fd) {
            if (here.path == tree)
                return false;
            removeTree(here.path); // replaced since its parent was read: the parent's entry tells
            continue;
        }
        ++reread;
        std::unordered_map<std::string, FileFacts> files;
        std::unordered_set<std::string> directories;
        int error = 0;
        while (stream.readBatch(fd.get(), batch, error))
            for (const RawEntry& entry : batch) {
                EntryType type = entry.type;
                struct stat status;
                if (type == EntryType::Unknown)
                    type = ::fstatat(fd.get(), entry.name.data(), &status, AT_SYMLINK_NOFOLLOW) == 0
                               ? typeOf(status.st_mode)
                               : EntryType::Other;
                if (type == EntryType::Directory)
                    directories.emplace(entry.name);
                else
                    files.emplace(std::string(entry.name),
                                  FileFacts{type, static_cast<uint32_t>(entry.inode)});
            }
        stream.finish();
        if (error != 0) {
            if (here.path == tree)
                return false;
            markStale(here.path);
            continue;
        }
        makeRoom(entryBytes(here.path) * (files.size() + 1));
        if (m_Built.get() != built) {
            rebase();
            here.directory = builtDirectory(here.path);
            if (here.directory == kNoEntry) {
                if (outcome == WalkOutcome::Completed)
                    outcome = replaceTree(here.path, deadline);
                continue;
            }
        }
        const IndexDirectory& directory = view->directories[here.directory];
        Delta& delta = deltaOf(here.path);
        delta = Delta();
        for (uint32_t f = directory.firstFile; f < directory.firstFile + directory.fileCount; ++f) {
            const IndexFile& file = view->files[f];
            std::string name(view->names + file.nameOffset, file.nameLength);
            auto found = files.find(name);
            if (found != files.end() && found->second.type == static_cast<EntryType>(file.type)) {
                files.erase(found);
                continue;
            }
            delta.hidden.insert(std::move(name));
        }
        delta.added = std::move(files);
        for (uint32_t c = directory.firstChild; c < directory.firstChild + directory.childCount; ++c) {
            std::string name = nameOf(c);
            std::string path = here.path + name + "/";
            if (directories.erase(name) != 0)
                stack.push_back(Pending{std::move(path), c});
            else
                removeTree(path);
        }
        for (const std::string& name : directories) {
            const std::string path = here.path + name + "/";
            if (m_Build.scope.prunes(path))
                continue;
            outcome = replaceTree(path, deadline);
            if (outcome != WalkOutcome::Completed)
                return true;
            if (m_Built.get() != built)
                rebase();
        }
    }
    if (outcome != WalkOutcome::Completed)
        return true;
    ++m_Counters.treesRevised;
    if (root->path == tree)
        ++m_Counters.rootsRevised;
    traceRevision(tree, checked, reread);
    return true;
}

IndexTime LiveState::currentAsOf(const ScanScope& scope, bool followed) const {
    if (!followed)
        return m_BuiltAt;
    // The result is the oldest time that applies: with unwatched trees walked at 10 and 25 and the
    // time now 40, it is 10. Any needed stale tree takes it back to the time of the built index.
    IndexTime asOf = IndexTime::now();
    for (const auto& unwatched : m_Unwatched)
        if (scopeNeeds(scope, unwatched.first) && unwatched.second.monotonic < asOf.monotonic)
            asOf = unwatched.second;
    for (const std::string& tree : m_StaleTrees)
        if (scopeNeeds(scope, tree))
            return m_BuiltAt; // not walked again yet: no fresher than the walk
    return asOf;
}

bool LiveState::search(const NameTest& names, const ScanScope& scope, const Deadline& deadline,
                       IndexMatchSink& sink, unsigned threads) const {
    // With nothing in the overlay the sink is passed on directly, which saves a lookup for each
    // match.
    if (m_Directories.empty() && m_ReplacedTrees.empty())
        return m_Built->search(names, scope, deadline, sink, threads);
    OverlayFilter filter(sink, [this](std::string_view directory, std::string_view name) {
        return hidesBuilt(directory, name);
    });
    if (!m_Built->search(names, scope, deadline, filter, threads))
        return false;
    for (const auto& directory : m_Directories) {
        if (!inScopeOf(scope, directory.first))
            continue;
        // A false from the sink ends this directory's names only; the loop goes on with the next
        // directory.
        for (const auto& file : directory.second.added)
            if (names.matches(file.first) &&
                !sink.onMatch(directory.first, file.first, IndexMatchFacts{file.second.type, nullptr}))
                break;
    }
    return true;
}

size_t LiveState::overlayBytes() const {
    size_t bytes = 0;
    for (const auto& directory : m_Directories) {
        bytes += kNodeBytes + directory.first.size();
        for (const auto& file : directory.second.added)
            bytes += kNodeBytes + file.first.size();
        for (const std::string& name : directory.second.hidden)
            bytes += kNodeBytes + name.size();
    }
    for (const std::string& tree : m_ReplacedTrees)
        bytes += kNodeBytes + tree.size();
    for (const std::string& path : m_NotRead)
        bytes += kNodeBytes + path.size();
    return bytes;
}

size_t LiveState::builtBytes() const {
    // The counts are widened before they are multiplied, since 1073741824 * 4 would wrap to 0 in
    // 32 bits.
    const IndexView& view = m_Built->view();
    return size_t{view.directoryCount} * sizeof(IndexDirectory) + size_t{view.fileCount} * sizeof(IndexFile) +
           view.namesSize + size_t{view.bucketCount} * 4 + size_t{view.fileCount} * 4;
}

size_t LiveState::treeBytes() const {
    size_t bytes = 0;
    for (const std::string& tree : m_StaleTrees)
        bytes += kNodeBytes + tree.size();
    for (const auto& unwatched : m_Unwatched)
        bytes += kNodeBytes + unwatched.first.size();
    return bytes;
}

bool LiveState::inStaleTree(std::string_view path) const {
    // No stale tree lies in another, so only the nearest one at or before `path` can hold it,
    // or the one right after it when `path` names that tree as an entry.
    auto it = m_StaleTrees.upper_bound(path);
    if (it != m_StaleTrees.end() && isInTree(path, *it))
        return true;
    return it != m_StaleTrees.begin() && isInTree(path, *std::prev(it));
}

// A tree inside a stale one adds nothing, and a wider tree takes the place of those inside it, so
// stale trees do not nest.
void LiveState::markStale(const std::string& tree) {
    if (inStaleTree(tree))
        return;
    for (auto it = m_StaleTrees.lower_bound(tree); it != m_StaleTrees.end() && isInTree(*it, tree);)
        it = m_StaleTrees.erase(it);
    m_StaleTrees.insert(tree);
}

// A coarser unwatched tree ages from the oldest walk of the trees it took in.
void LiveState::boundTrees() {
    // A quarter of the tenth allowed to the live state. For an index of 4000000 bytes it is
    // 100000; past that the trees are coarsened to a target of 50000, which leaves room before the
    // next coarsening.
    const size_t share = builtBytes() / 40;
    if (treeBytes() <= share)
        return;
    ChangeBatch trees;
    trees.staleTrees.assign(m_StaleTrees.begin(), m_StaleTrees.end());
    for (const auto& unwatched : m_Unwatched)
        trees.unwatchedTrees.push_back(unwatched.first);
    trees.coarsen(share / 2, m_RootPaths);
    m_StaleTrees.clear();
    m_StaleTrees.insert(trees.staleTrees.begin(), trees.staleTrees.end());
    std::map<std::string, IndexTime> unwatched;
    for (const std::string& tree : trees.unwatchedTrees) {
        auto it = m_Unwatched.lower_bound(tree);
        IndexTime oldest = it->second; // every new tree holds an old one, the first of its range
        for (; it != m_Unwatched.end() && isInTree(it->first, tree); ++it)
            if (it->second.monotonic < oldest.monotonic)
                oldest = it->second;
        unwatched.emplace(tree, oldest);
    }
    m_Unwatched = std::move(unwatched);
}

size_t LiveState::pendingBudget() const { return builtBytes() / 40; }

// Measures for itself instead of calling fits, which would use up headroom for a batch that may
// not be applied here. Entries that are already in the overlay are counted again, so the estimate
// errs towards false.
bool LiveState::changesInPlace(const ChangeBatch& batch) const {
    size_t coming = 0;
    for (const std::string& entry : batch.entries) {
        struct stat status;
        if (::lstat(entry.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
            return false; // to be walked
        coming += entryBytes(entry);
    }
    for (const std::string& tree : batch.staleTrees)
        coming += kNodeBytes + tree.size();
    for (const std::string& tree : batch.unwatchedTrees)
        coming += kNodeBytes + tree.size();
    return overlayBytes() + treeBytes() + coming <= overlayLimit();
}

// The overlay's share of the bound is what the batches being read and the stale and unwatched
// trees leave of it, but never less than a tenth of it, so that the roots alone, stale in a tiny
// index, cannot make every step a merge. The overlay is measured again only once the headroom
// found last time is used up.
bool LiveState::fits(size_t coming) {
    // A true answer also books the bytes. With a limit of 1000 and 700 held after a step, the
    // headroom is 300: steps of 100 and 200 then pass without measuring, and the next one measures
    // again.
    if (coming <= m_Headroom) {
        m_Headroom -= coming;
        return true;
    }
    const size_t limit = overlayLimit();
    const size_t held = overlayBytes() + coming;
    m_Headroom = held <= limit ? limit - held : 0;
    return held <= limit;
}

size_t LiveState::overlayLimit() const {
    // For 4000000 built bytes the bound is 400000. The pending share of 100000 and 50000 of trees
    // leave 250000. If the trees took 390000 the rest would be 0, not a wrapped difference, and
    // the floor of 40000 would apply.
    const size_t bound = builtBytes() / 10;
    const size_t others = pendingBudget() + treeBytes();
    return std::max(bound > others ? bound - others : 0, bound / 10);
}

// Merging an empty overlay would free nothing, so the step goes ahead without one. After a merge
// the second call books the bytes against the new index's bound, and its answer does not stop the
// step.
void LiveState::makeRoom(size_t coming) {
    if (fits(coming) || (m_Directories.empty() && m_ReplacedTrees.empty()))
        return;
    mergeOverlay();
    fits(coming);
}

void LiveState::mergeOverlay(const TreeCollector* walked, const std::string& walkedTree) {
    m_Built = merged(m_BuiltAt, walked, walkedTree);
    m_Directories.clear();
    m_ReplacedTrees.clear();
    m_NotRead.clear();
    m_Headroom = 0; // the bound moved with the index
    ++m_Counters.merges;
}

// The built index and the overlay as one, fed to a builder as a walk would feed it. A walked
// tree given beside them lies in a replaced tree, which the overlay no longer holds.
std::shared_ptr<const Index> LiveState::merged(const IndexTime& builtAt, const TreeCollector* walked,
                                               const std::string& walkedTree) const {
    const IndexView& view = m_Built->view();
    IndexBuilder builder(m_Build.scope, 1);
    // Directories that the built index does not hold, by parent.
    std::unordered_map<std::string, std::vector<std::string_view>> newChildren;
    auto addNew = [&](const std::string& path) {
        if (rootHolding(path) == nullptr || rootHolding(path)->path == path)
            return;
        const std::string_view parent = directoryOfEntry(std::string_view(path).substr(0, path.size() - 1));
        newChildren[std::string(parent)].push_back(
            std::string_view(path).substr(parent.size(), path.size() - parent.size() - 1));
    };
    for (const auto& directory : m_Directories)
        if (inReplacedTree(directory.first))
            addNew(directory.first);
    // The walked tree's files by directory.
    std::unordered_map<std::string_view, std::vector<WalkEntry>> walkedFiles;
    if (walked != nullptr) {
        std::unordered_map<uint64_t, std::string_view> pathOf{{0, walkedTree}};
        addNew(walkedTree);
        walked->forEachDirectory([&](uint64_t cookie, const std::string& path) {
            pathOf[cookie] = path;
            addNew(path);
        });
        walked->forEachFile([&](const TreeCollector::File& file) {
            WalkEntry entry;
            entry.name = file.name;
            entry.inode = file.inode;
            entry.type = file.type;
            walkedFiles[pathOf[file.directory]].push_back(entry);
        });
    }
    struct Pending {
        std::string path;
        uint32_t built; // kNoEntry: only in the overlay
        uint64_t cookie;
    };
    std::vector<Pending> stack;
    const std::vector<WalkRoot> roots = builder.walkRoots();
    for (const WalkRoot& root : roots)
        stack.push_back(Pending{root.path, inReplacedTree(root.path) ? kNoEntry : builtDirectory(root.path),
                                root.cookie});
    std::vector<WalkEntry> entries;
    while (!stack.empty()) {
        Pending pending = std::move(stack.back());
        stack.pop_back();
        WalkDirectory here;
        here.path = pending.path;
        here.cookie = pending.cookie;
        if (pending.built != kNoEntry)
            builder.carryStamp(pending.cookie, view.directories[pending.built].stamp);
        if ((pending.built != kNoEntry && (view.directories[pending.built].flags & kDirectoryNotRead) != 0) ||
            m_NotRead.count(pending.path) != 0)
            builder.skipDirectory(0, pending.cookie);
        entries.clear();
        auto found = m_Directories.find(pending.path);
        if (pending.built != kNoEntry) {
            const IndexDirectory& directory = view.directories[pending.built];
            for (uint32_t f = directory.firstFile; f < directory.firstFile + directory.fileCount; ++f) {
                const IndexFile& file = view.files[f];
                const std::string_view name(view.names + file.nameOffset, file.nameLength);
                if (found != m_Directories.end() && (found->second.hidden.count(std::string(name)) ||
                                                     found->second.added.count(std::string(name))))
                    continue;
                WalkEntry entry;
                entry.name = name;
                entry.inode = file.inode;
                entry.type = static_cast<EntryType>(file.type);
                entries.push_back(entry);
            }
        }
        if (found != m_Directories.end())
            for (const auto& file : found->second.added) {
                WalkEntry entry;
                entry.name = file.first;
                entry.inode = file.second.inode;
                entry.type = file.second.type;
                entries.push_back(entry);
            }
        auto fromWalk = walkedFiles.find(pending.path);
        if (fromWalk != walkedFiles.end())
            entries.insert(entries.end(), fromWalk->second.begin(), fromWalk->second.end());
        if (!entries.empty())
            builder.visitFiles(0, here, entries.data(), entries.size());
        auto enter = [&](std::string_view name, uint32_t built) {
            std::string path = pending.path;
            path.append(name).push_back('/');
            uint64_t cookie = 0;
            if (builder.enterDirectory(0, here, path, name, cookie))
                stack.push_back(Pending{std::move(path), built, cookie});
        };
        if (pending.built != kNoEntry) {
            const IndexDirectory& directory = view.directories[pending.built];
            for (uint32_t c = directory.firstChild; c < directory.firstChild + directory.childCount; ++c) {
                const std::string_view name(view.names + view.directories[c].nameOffset,
                                            view.directories[c].nameLength);
                std::string path = pending.path;
                path.append(name).push_back('/');
                if (!inReplacedTree(path))
                    enter(name, c);
            }
        }
        auto added = newChildren.find(pending.path);
        if (added != newChildren.end())
            for (std::string_view name : added->second)
                enter(name, kNoEntry);
    }
    return builder.finish(builtAt, Deadline());
}

void LiveState::traceRevision(const std::string& tree, size_t checked, size_t reread) const {
    if (!scanTracer()->enabled(TRACE_PROGRESS))
        return;
    Trace trace(scanTracer(), L"fsscan::LiveState::reviseByStamps()");
    trace.setLevel(TRACE_PROGRESS).pos(__FILE__, __LINE__)
        << "Live index: stale tree " << tree.c_str()
        << " proven by stamps: " << static_cast<unsigned long>(checked) << " directories looked at, "
        << static_cast<unsigned long>(reread) << " read again" << Trace::Modifier(0);
}

} // namespace fsscan
