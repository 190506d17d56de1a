// Which roots a query walks and which file systems it enters, on a made-up mount table.
#include "scope/ScanScope.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {

using fsscan::MountTable;
using fsscan::RootReach;
using fsscan::ScanScope;

// The static table is parsed on the first call and then shared, so the references handed out by
// mount() stay valid from row to row. The text follows the Linux mountinfo layout: mount id,
// parent id, device, root, mount point, options, a dash, then type, source and super options.
const MountTable& mounts() {
    static const MountTable table = MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                                      "2 1 0:5 / /proc rw - proc proc rw\n"
                                                      "3 1 0:6 / /run rw - tmpfs tmpfs rw\n"
                                                      "4 1 0:7 / /home rw - nfs4 server:/home rw\n"
                                                      "5 1 0:8 / /misc rw - autofs /etc/auto.misc rw\n");
    return table;
}

// The result of mountAt is dereferenced unchecked, so path must name a mount of the table above.
// Callers write it with a trailing slash, "/run/" for the mount point "/run".
const fsscan::Mount& mount(const char* path) { return *mounts().mountAt(path); }

// Each row asks the same scope twice about one mount, once per reach. LocalOnly is the narrower
// reach: no row expects it to enter a mount that Everything refuses.
TEST(ScanScope, EntersFileSystemsByListsReachAndDriveType) {
    struct Case {
        const char* label;
        std::vector<const wchar_t*> include;
        std::vector<const wchar_t*> exclude;
        DriveType automount;
        const char* path;
        bool everything; // entered by "*" or a directory
        bool local;      // entered by "$local::*"
    };
    // A non-empty include list replaces the default choice: with only "proc" listed, /proc is
    // entered and the ext4 root is not. An exclude wins over the assumed drive type, so autofs
    // stays out even when assumed local. nfs4 is entered by Everything but not by LocalOnly, and
    // autofs behaves the same way once it is assumed remote or other.
    const std::vector<Case> table = {
        {"ext4", {}, {}, DRIVE_TYPE_NOT_ASSUMED, "/", true, true},
        {"tmpfs holds files", {}, {}, DRIVE_TYPE_NOT_ASSUMED, "/run/", true, true},
        {"pseudo", {}, {}, DRIVE_TYPE_NOT_ASSUMED, "/proc/", false, false},
        {"pseudo when included", {L"proc"}, {}, DRIVE_TYPE_NOT_ASSUMED, "/proc/", true, true},
        {"include list only", {L"proc"}, {}, DRIVE_TYPE_NOT_ASSUMED, "/", false, false},
        {"excluded", {}, {L"tmpfs"}, DRIVE_TYPE_NOT_ASSUMED, "/run/", false, false},
        {"network", {}, {}, DRIVE_TYPE_NOT_ASSUMED, "/home/", true, false},
        {"automount not assumed", {}, {}, DRIVE_TYPE_NOT_ASSUMED, "/misc/", false, false},
        {"automount local", {}, {}, DRIVE_TYPE_LOCAL, "/misc/", true, true},
        {"automount remote", {}, {}, DRIVE_TYPE_REMOTE, "/misc/", true, false},
        {"automount other", {}, {}, DRIVE_TYPE_OTHER, "/misc/", true, false},
        {"automount excluded", {}, {L"autofs"}, DRIVE_TYPE_LOCAL, "/misc/", false, false},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.label);
        FsQuery query;
        query.setAssumeAutoFSDriveType(row.automount);
        for (const wchar_t* type : row.include)
            query.addIncludeFileSystem(type);
        for (const wchar_t* type : row.exclude)
            query.addExcludeFileSystem(type);
        // No include path is added, so the result depends only on the type lists and the assumed
        // drive type.
        const ScanScope scope = ScanScope::resolve(query, mounts());
        EXPECT_EQ(scope.enters(mount(row.path), RootReach::Everything), row.everything);
        EXPECT_EQ(scope.enters(mount(row.path), RootReach::LocalOnly), row.local);
    }
}

// The vectors are compared whole, so the order of the roots counts as well as their number. Each
// expected root ends in a slash, however the include was spelled.
TEST(ScanScope, DropsRootsThatOthersCover) {
    support::TempTree tree({"a/b/", "c/", "to-b -> a/b", "to-a -> a"});
    const std::string root = tree.root() + "/";
    struct Case {
        const char* label;
        std::vector<std::pair<std::wstring, bool>> includes;
        std::vector<std::string> roots;
        bool mayOverlap;
    };
    // Widening goes char by char, which is right only for ASCII, so the temporary path must be
    // plain ASCII.
    auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
    // A recursive root covers everything below it, while a flat "a" leaves "a/b" to its own root.
    // "$local::*" cannot stand in for a named directory, because a local-only walk may refuse the
    // file system it lies on; both roots stay and may meet the same files. For "to-b/../b", the
    // link leads to a/b, ".." gives a, and "b" gives a/b/; cutting the text first would give a "b"
    // beside the link, which the tree does not have.
    const std::vector<Case> table = {
        {"star covers local", {{L"*", true}, {L"$local::*", true}}, {"/"}, false},
        {"parent covers child", {{wide(root + "a/b"), true}, {wide(root + "a"), true}}, {root + "a/"}, false},
        {"flat parent does not",
         {{wide(root + "a"), false}, {wide(root + "a/b"), true}},
         {root + "a/", root + "a/b/"},
         false},
        {"same directory twice",
         {{wide(root + "c"), false}, {wide(root + "c/"), true}},
         {root + "c/"},
         false},
        {"local does not cover a directory",
         {{L"$local::*", true}, {wide(root + "c"), true}},
         {"/", root + "c/"},
         true},
        {"missing directory", {{wide(root + "none"), true}}, {}, false},
        {"dot-dot resolved", {{wide(root + "a/b/../../c/.."), true}}, {root}, false},
        // The kernel resolves "x/.." from where the link x leads, not from where it lies.
        {"dot-dot after a link", {{wide(root + "to-b/../b"), true}}, {root + "a/b/"}, false},
        {"dot-dot after a link inside", {{wide(root + "to-a/b/../../c"), true}}, {root + "c/"}, false},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.label);
        FsQuery query;
        for (const auto& include : row.includes)
            query.addIncludePath(include.first.c_str(), include.second);
        // With an empty mount table, only the paths and the links on disk decide the outcome.
        const ScanScope scope = ScanScope::resolve(query, MountTable());
        std::vector<std::string> roots;
        for (const fsscan::ScanRoot& scanRoot : scope.roots())
            roots.push_back(scanRoot.path);
        EXPECT_EQ(roots, row.roots);
        EXPECT_EQ(scope.rootsMayOverlap(), row.mayOverlap);
    }
}

TEST(ScanScope, ExcludesPruneOrHideFiles) {
    FsQuery query;
    // The doubled slash and the "." must vanish, since the checks below ask for "/no/such/dir/".
    query.addExcludePath(L"/no/such//dir/./", true);
    query.addExcludePath(L"/flat", false);
    query.addIncludePath(L"/no/such/dir/below", true);
    const ScanScope scope = ScanScope::resolve(query, MountTable());
    EXPECT_TRUE(scope.prunes("/no/such/dir/"));
    // The parent of an excluded directory must still be walked, or its other children would be
    // lost.
    EXPECT_FALSE(scope.prunes("/no/such/"));
    // Here the match comes from an ancestor: x/y/ and x/ are not excluded themselves, but dir/ is.
    EXPECT_TRUE(scope.prunesPathOrParent("/no/such/dir/x/y/"));
    // A flat exclude hides the files directly in the directory without pruning it, so the walk can
    // still go on to its subdirectories.
    EXPECT_TRUE(scope.hidesFilesOf("/flat/"));
    EXPECT_FALSE(scope.prunes("/flat/"));
    EXPECT_TRUE(scope.roots().empty());
}

// A root keeps the spelling it was included with, so walked paths begin with via/ and not real/.
// An exclude of real/sub therefore has to match as via/sub/ too.
TEST(ScanScope, AnExcludeByItsRealPathHoldsUnderARootReachedThroughALink) {
    support::TempTree tree({"real/sub/deep/", "real/flat/", "via -> real", "other/"});
    const std::string root = tree.root() + "/";
    auto wide = [](const std::string& text) { return std::wstring(text.begin(), text.end()); };
    struct Case {
        const char* label;
        std::string include;
        std::string exclude;
        bool recursive;
        std::vector<std::string> roots;
        std::vector<std::string> pruned;    // walked paths left out
        std::vector<std::string> notPruned; // walked paths kept
        std::vector<std::string> filesHidden;
    };
    // The mapping goes one way: excluding via/sub does not prune real/sub/ when the root is real/.
    // The root via/sub leads to real/sub, inside the excluded real, so no root remains.
    const std::vector<Case> table = {
        {"real exclude below a linked root",
         "via",
         "real/sub",
         true,
         {root + "via/"},
         {root + "via/sub/"},
         {root + "via/flat/"},
         {}},
        {"real flat exclude below a linked root",
         "via",
         "real/flat",
         false,
         {root + "via/"},
         {},
         {root + "via/flat/"},
         {root + "via/flat/"}},
        {"exclude through the link, walked by its real path",
         "real",
         "via/sub",
         true,
         {root + "real/"},
         {},
         {root + "real/sub/"},
         {}},
        {"linked root inside a real exclude", "via/sub", "real", true, {}, {}, {}, {}},
        {"unrelated real exclude", "via", "other", true, {root + "via/"}, {}, {root + "via/sub/"}, {}},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(row.label);
        FsQuery query;
        query.addIncludePath(wide(root + row.include).c_str(), true);
        query.addExcludePath(wide(root + row.exclude).c_str(), row.recursive);
        const ScanScope scope = ScanScope::resolve(query, MountTable());
        std::vector<std::string> roots;
        for (const fsscan::ScanRoot& scanRoot : scope.roots())
            roots.push_back(scanRoot.path);
        EXPECT_EQ(roots, row.roots);
        for (const std::string& path : row.pruned)
            EXPECT_TRUE(scope.prunes(path)) << path;
        for (const std::string& path : row.notPruned)
            EXPECT_FALSE(scope.prunes(path)) << path;
        for (const std::string& path : row.filesHidden)
            EXPECT_TRUE(scope.hidesFilesOf(path)) << path;
    }
}

// The included directory lies on devtmpfs, which is not entered, so the tmpfs mounted below it has
// to become a root of its own. The devpts mount gives no root, and neither does plain/, which has
// no mount and so belongs to devtmpfs.
TEST(ScanScope, ARootOfALeftOutFileSystemReachesTheSearchedOnesBelowIt) {
    // A pseudo file system with a tmpfs below it, as /dev holds /dev/shm.
    support::TempTree tree({"pseudo/shm/", "pseudo/pts/", "pseudo/plain/"});
    const std::string pseudo = tree.root() + "/pseudo/";
    // Nothing is really mounted; the table alone says so for ordinary directories. Mounts 3 and 4
    // name 2 as their parent, which places them below the pseudo file system.
    const MountTable table = MountTable::parse("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                               "2 1 0:5 / " +
                                               pseudo +
                                               " rw - devtmpfs udev rw\n"
                                               "3 2 0:6 / " +
                                               pseudo +
                                               "shm rw - tmpfs tmpfs rw\n"
                                               "4 2 0:7 / " +
                                               pseudo + "pts rw - devpts devpts rw\n");
    const std::wstring root(pseudo.begin(), pseudo.end());
    for (const bool recursive : {true, false}) {
        SCOPED_TRACE(recursive ? "recursive" : "flat");
        FsQuery query;
        query.addIncludePath(root.c_str(), recursive);
        const ScanScope scope = ScanScope::resolve(query, table);
        std::vector<std::string> roots;
        for (const fsscan::ScanRoot& scanRoot : scope.roots())
            roots.push_back(scanRoot.path);
        // A flat include asks only for the directory's own files, so it does not reach down to
        // shm/ and leaves no root.
        EXPECT_EQ(roots, recursive ? std::vector<std::string>{pseudo + "shm/"} : std::vector<std::string>{});
    }
}

} // namespace
