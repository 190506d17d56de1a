// Every skipped directory is traced once with its path and reason, but a flood of them is cut
// short so that a trace file cannot fill a disk.
#include "walk/Walker.h"

#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {

class IgnoringVisitor : public fsscan::WalkVisitor {
public:
    void visitFiles(unsigned, const fsscan::WalkDirectory&, const fsscan::WalkEntry*, size_t) override {}
    bool enterDirectory(unsigned, const fsscan::WalkDirectory&, std::string_view, std::string_view,
                        uint64_t&) override {
        return true;
    }
    bool crossMount(const fsscan::Mount&, uint32_t) override { return true; }
};

} // namespace

TEST(SkippedDirectories, AreTracedOnceAndAFloodIsCounted) {
    support::TempTree tree({"file"});
    // The same directory as 151 roots: walked once, skipped 150 times.
    std::vector<fsscan::WalkRoot> roots(151);
    for (auto& root : roots)
        root.path = tree.root() + "/";
    IgnoringVisitor visitor;
    fsscan::WalkOptions options;
    support::TraceCapture capture(2);
    EXPECT_EQ(fsscan::walk(roots, visitor, options), fsscan::WalkOutcome::Completed);
    const auto warnings = capture.texts(6, 2);
    ASSERT_EQ(warnings.size(), 101u);
    EXPECT_EQ(warnings[0], L"Directory already walked " + support::wide(tree.root()) +
                               L"/: reached again (bind mount, loop or overlapping path)");
    EXPECT_EQ(warnings.back(), L"50 more directories skipped without a message");
}
