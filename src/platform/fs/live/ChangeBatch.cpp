/*
 * Keeps a batch of changed paths small by trading precision for coverage: single entries give way
 * to trees that hold them, and trees to their parents. The path helpers decide containment and
 * find the next tree up, and the batch's methods build on them. Normalising comes first in each
 * reduction, since the searches and the removal of nested trees depend on sorted lists, and it
 * comes again after each widening, because widened trees often coincide. None of this touches the
 * flag for moved directories, which only clearing and appending change.
 */
#include "live/ChangeBatch.h"

#include <algorithm>

namespace fsscan {

namespace {

void sortUnique(std::vector<std::string>& list) {
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
}

// Sorted trees: a tree inside another one follows it directly or after other trees inside it.
void dropNestedTrees(std::vector<std::string>& trees) {
    sortUnique(trees);
    std::vector<std::string> kept;
    // Comparing with the last kept tree is enough, as sorting puts a tree right before all paths
    // that begin with it: of "/a/", "/a/b/" and "/a/c/" only "/a/" stays.
    for (std::string& tree : trees)
        if (kept.empty() || !isInTree(tree, kept.back()))
            kept.push_back(std::move(tree));
    trees = std::move(kept);
}

bool inAnyTree(std::string_view path, const std::vector<std::string>& sortedTrees) {
    // The tree that holds `path`, if any, sorts at or before it; nested trees were dropped, so
    // only the nearest one before it can hold it.
    auto it = std::upper_bound(sortedTrees.begin(), sortedTrees.end(), path,
                               [](std::string_view value, const std::string& tree) { return value < tree; });
    if (it != sortedTrees.end() && isInTree(path, *it))
        return true;
    return it != sortedTrees.begin() && isInTree(path, *(it - 1));
}

size_t listBytes(const std::vector<std::string>& list) {
    size_t bytes = 0;
    for (const std::string& path : list)
        bytes += kPathItemBytes + path.size();
    return bytes;
}

size_t depthOf(const std::string& tree) { return size_t(std::count(tree.begin(), tree.end(), '/')); }

// The depth of the deepest trees that can be lifted; 0 when none can.
size_t deepestLiftable(const std::vector<std::string>& trees, const std::vector<std::string>& roots) {
    // Zero can stand for none, because a tree path ends with "/" and so has a depth of at least 1.
    size_t deepest = 0;
    // A tree that coarserTree returns unchanged is passed over however deep it is; counting it
    // would keep the loop in coarsen from ending.
    for (const std::string& tree : trees)
        if (depthOf(tree) > deepest && coarserTree(tree, roots) != tree)
            deepest = depthOf(tree);
    return deepest;
}

void liftAt(std::vector<std::string>& trees, size_t depth, const std::vector<std::string>& roots) {
    for (std::string& tree : trees)
        if (depthOf(tree) == depth)
            tree = coarserTree(tree, roots);
}

} // namespace

bool isInTree(std::string_view path, std::string_view tree) {
    if (path.size() + 1 == tree.size())
        return tree.compare(0, path.size(), path) == 0; // the tree itself, written as an entry
    // The closing "/" of the tree keeps siblings apart: "/a/bc" is not in "/a/b/".
    return path.size() >= tree.size() && path.compare(0, tree.size(), tree) == 0;
}

std::string_view directoryOfEntry(std::string_view entry) {
    const size_t slash = entry.rfind('/');
    return slash == std::string_view::npos ? std::string_view() : entry.substr(0, slash + 1);
}

std::string coarserTree(std::string_view tree, const std::vector<std::string>& roots) {
    const std::string* holding = nullptr;
    // Roots may be nested, so the longest one that holds the tree sets the bound.
    for (const std::string& root : roots)
        if (isInTree(tree, root) && (holding == nullptr || root.size() > holding->size()))
            holding = &root;
    if (holding == nullptr || holding->size() >= tree.size())
        return std::string(tree);
    // The closing "/" is cut first, or the search for the last slash would find the tree itself:
    // "/r/a/b/" becomes "/r/a/b", whose directory is "/r/a/".
    const std::string_view parent = directoryOfEntry(tree.substr(0, tree.size() - 1));
    return parent.size() < holding->size() ? *holding : std::string(parent);
}

void ChangeBatch::clear() {
    entries.clear();
    staleTrees.clear();
    unwatchedTrees.clear();
    directoriesMoved = false;
}

void ChangeBatch::append(ChangeBatch&& other) {
    auto move = [](std::vector<std::string>& to, std::vector<std::string>& from) {
        to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
        // Moving out the strings leaves the elements in place, so the source list is emptied
        // explicitly.
        from.clear();
    };
    move(entries, other.entries);
    move(staleTrees, other.staleTrees);
    move(unwatchedTrees, other.unwatchedTrees);
    directoriesMoved = directoriesMoved || other.directoriesMoved;
    other.directoriesMoved = false;
}

void ChangeBatch::normalise() {
    dropNestedTrees(staleTrees);
    dropNestedTrees(unwatchedTrees);
    // Entries are checked against stale trees only. An unwatched tree drops none, as it does not
    // ask for a new walk.
    sortUnique(entries);
    if (!staleTrees.empty())
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&](const std::string& entry) { return inAnyTree(entry, staleTrees); }),
                      entries.end());
}

void ChangeBatch::collapse(size_t limit, const std::vector<std::string>& roots) {
    if (entries.size() <= limit)
        return;
    std::vector<std::string> directories;
    // Comparing with the last directory only saves copies. Files and subdirectories can interleave
    // in sorted entries, so a directory may still repeat until dropNestedTrees runs.
    for (const std::string& entry : entries)
        if (directories.empty() || directories.back() != directoryOfEntry(entry))
            directories.emplace_back(directoryOfEntry(entry));
    dropNestedTrees(directories);
    // With a limit of 2, the entries "/r/a/1", "/r/a/2" and "/r/b/3" become "/r/a/" and "/r/b/";
    // with a limit of 1 those two are still too many, and the root "/r/" replaces them.
    if (directories.size() > limit) {
        std::vector<std::string> holding;
        for (const std::string& root : roots)
            if (std::any_of(directories.begin(), directories.end(),
                            [&](const std::string& directory) { return isInTree(directory, root); }))
                holding.push_back(root);
        directories = std::move(holding);
    }
    entries.clear();
    staleTrees.insert(staleTrees.end(), directories.begin(), directories.end());
    normalise();
}

size_t ChangeBatch::bytes() const {
    return listBytes(entries) + listBytes(staleTrees) + listBytes(unwatchedTrees);
}

void ChangeBatch::coarsen(size_t budget, const std::vector<std::string>& roots) {
    normalise();
    if (bytes() <= budget)
        return;
    // The added "/" makes the entry a tree, so its parent is its directory: "/r/a/f" yields
    // "/r/a/". An entry that no root holds stays as a tree of its own.
    for (const std::string& entry : entries)
        staleTrees.push_back(coarserTree(entry + "/", roots));
    entries.clear();
    normalise();
    // Each pass lifts only the deepest level, so shallow trees stay precise longest. Siblings then
    // merge: "/r/a/x/" and "/r/a/y/" cost 142 bytes, their parent "/r/a/" 69.
    while (bytes() > budget) {
        const size_t depth =
            std::max(deepestLiftable(staleTrees, roots), deepestLiftable(unwatchedTrees, roots));
        // Nothing is left to lift, so the batch may stay over the budget.
        if (depth == 0)
            break;
        liftAt(staleTrees, depth, roots);
        liftAt(unwatchedTrees, depth, roots);
        normalise();
    }
}

} // namespace fsscan
