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

} // namespace
} // namespace fsscan
