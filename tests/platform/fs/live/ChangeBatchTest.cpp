#include "live/ChangeBatch.h"

#include <gtest/gtest.h>

namespace fsscan {
namespace {

using List = std::vector<std::string>;

TEST(ChangeBatch, NormaliseDropsWhatAStaleTreeCovers) {
    ChangeBatch batch;
    batch.entries = {"/t/b/x", "/t/a", "/t/b", "/t/a", "/t/b-c", "/t/bc/y"};
    batch.staleTrees = {"/t/b/", "/t/b/deep/", "/u/"};
    batch.unwatchedTrees = {"/p/q/", "/p/"};
    batch.normalise();
    // "/t/b" is the stale tree itself; "/t/b-c" and "/t/bc/y" only share its first letters.
    EXPECT_EQ(batch.entries, (List{"/t/a", "/t/b-c", "/t/bc/y"}));
    EXPECT_EQ(batch.staleTrees, (List{"/t/b/", "/u/"}));
    EXPECT_EQ(batch.unwatchedTrees, (List{"/p/"}));
}

TEST(ChangeBatch, CollapseTurnsTooManyEntriesIntoTrees) {
    const List roots{"/r/", "/s/"};
    struct Case {
        size_t limit;
        List entries;
        List entriesAfter;
        List staleAfter;
    } cases[] = {
        {3, {"/r/a/1", "/r/a/2", "/r/b"}, {"/r/a/1", "/r/a/2", "/r/b"}, {}},
        // Their directories, one inside the other: the outer one covers both.
        {2, {"/r/a/1", "/r/a/2", "/r/b"}, {}, {"/r/"}},
        {2, {"/r/a/1", "/r/a/2", "/r/c/3"}, {}, {"/r/a/", "/r/c/"}},
        // Too many directories as well: the roots that hold them.
        {1, {"/r/a/1", "/r/a/2", "/r/c/3"}, {}, {"/r/"}},
    };
    for (const Case& c : cases) {
        ChangeBatch batch;
        batch.entries = c.entries;
        batch.normalise();
        batch.collapse(c.limit, roots);
        EXPECT_EQ(batch.entries, c.entriesAfter) << c.limit;
        EXPECT_EQ(batch.staleTrees, c.staleAfter) << c.limit;
    }
}

TEST(ChangeBatch, CoarsenWidensTreesUpToTheirRootsOnly) {
    const List roots{"/r/", "/r/n/"};
    struct Case {
        size_t budget;
        List entries;
        List stale;
        List unwatched;
        List staleAfter;
        List unwatchedAfter;
    } cases[] = {
        // Within the budget: only normalised.
        {1000, {"/r/a/1/x/y"}, {"/r/a/1/x/"}, {}, {"/r/a/1/x/"}, {}},
        // Entries give way to their directories; the root written as an entry, to the root.
        {2 * (kPathItemBytes + 5), {"/r/a/1", "/r/a/2", "/r/b/3"}, {}, {}, {"/r/a/", "/r/b/"}, {}},
        {kPathItemBytes + 1, {"/r"}, {}, {}, {"/r/"}, {}},
        // The deepest trees of both lists first; a nested root holds what lies in it.
        {3 * (kPathItemBytes + 7),
         {},
         {"/r/a/b/c/", "/r/a/d/", "/r/n/x/y/"},
         {"/r/u/v/"},
         {"/r/a/", "/r/n/"},
         {"/r/u/"}},
        // Nothing is coarser than the roots (the outer one takes in the nested one), and what
        // no root holds stays as it is.
        {0, {"/r/a/1", "/elsewhere/e"}, {"/r/n/z/"}, {"/q/w/"}, {"/elsewhere/e/", "/r/"}, {"/q/w/"}},
    };
    for (const Case& c : cases) {
        ChangeBatch batch;
        batch.entries = c.entries;
        batch.staleTrees = c.stale;
        batch.unwatchedTrees = c.unwatched;
        batch.coarsen(c.budget, roots);
        EXPECT_EQ(batch.entries, List{}) << c.budget;
        EXPECT_EQ(batch.staleTrees, c.staleAfter) << c.budget;
        EXPECT_EQ(batch.unwatchedTrees, c.unwatchedAfter) << c.budget;
    }
}

} // namespace
} // namespace fsscan
