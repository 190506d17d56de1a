// What the change notifiers tell the index, one batch at a time. Paths are absolute; a tree
// path ends with "/", an entry path does not.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace fsscan {

// Rough heap cost of a path held in a list, a set or a map, beside its characters: what the live
// state is counted in.
constexpr size_t kPathItemBytes = 64;

struct ChangeBatch {
    // Entries that were created, deleted, renamed from or to, or replaced: the reader looks at
    // each where it lies now. A directory among them that is new to the reader stands for its
    // whole subtree.
    std::vector<std::string> entries;
    // Trees whose contents can no longer be trusted (a queue overflow, a mount or unmount, a
    // directory whose permissions changed, a change that could not be attributed): walk them
    // again before answering from them.
    std::vector<std::string> staleTrees;
    // Trees the notifier cannot follow (no watch could be placed): they age from their last walk.
    std::vector<std::string> unwatchedTrees;
    // A directory was renamed: the file systems mounted below it moved with it, which the mount
    // table tells without a mount or an unmount.
    bool directoriesMoved = false;

    bool empty() const { return entries.empty() && staleTrees.empty() && unwatchedTrees.empty(); }
    void clear();
    void append(ChangeBatch&& other);

    // Sorts each list and drops repeats, trees inside another tree of the same list, and
    // entries inside a stale tree (the walk of the tree sees them).
    void normalise();
    // More than `limit` entries cost more to look at one by one than to walk again: they are
    // replaced by stale trees of their directories, or, when those are still more than `limit`,
    // by the trees of `roots` that hold them. Call after normalise.
    void collapse(size_t limit, const std::vector<std::string>& roots);
    // What the lists cost in memory, roughly.
    size_t bytes() const;
    // Brings the batch within `budget` bytes, only ever widening what is walked again: the
    // entries become stale trees of their directories, then the deepest trees of the two lists
    // give way to their parents, never above the tree of `roots` that holds them (the roots are as
    // coarse as it gets). Normalises.
    void coarsen(size_t budget, const std::vector<std::string>& roots);
};

// `path` (a tree or an entry) lies in the tree `tree` (ending with "/"), or is the tree itself.
bool isInTree(std::string_view path, std::string_view tree);
// The directory of an entry path, ending with "/".
std::string_view directoryOfEntry(std::string_view entry);
// The tree just above `tree` (ending with "/"), but not above the nearest tree of `roots` that
// holds it; `tree` itself when it is such a root or no root holds it.
std::string coarserTree(std::string_view tree, const std::vector<std::string>& roots);

} // namespace fsscan
