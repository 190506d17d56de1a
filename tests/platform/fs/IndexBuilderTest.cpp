// The builder lays out what it is fed: every directory's files, in the order they came, whatever
// the workers, the calls a directory's files came in, and the chunks the records filled.
#include "index/IndexBuilder.h"
#include "fs/FsConfig.h"
#include "live/PrivateMounts.h"
#include "prepared/IndexBuild.h"
#include "prepared/PreparedQuery.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// What was fed in, kept in the order of arrival and later compared with the index record at the
// same position.
struct FedFile {
    std::string name;
    uint64_t inode;
    fsscan::EntryType type;
};

// Names are found by offset and length in one shared array, so the length decides where a name
// ends.
std::string nameIn(const fsscan::IndexView& view, uint32_t offset, uint32_t length) {
    return std::string(view.names + offset, length);
}

TEST(IndexBuilderLayout, FilesFedInInterleavedCallsFromSeveralWorkersLieByDirectoryInOrder) {
    // Only the root exists on disk. The directories and files below it are made up and fed by
    // hand, so that the test sets the order of the calls.
    support::TempTree tree({"root/"});
    FsQuery query;
    const std::string root = tree.path("root");
    query.addIncludePath(std::wstring(root.begin(), root.end()).c_str(), true);
    query.setQuery(L"[FILENAME]==\"*\"");
    fsscan::PreparedQuery prepared;
    ASSERT_TRUE(prepared.prepare(query));
    const std::string rootPath = prepared.scope.roots().at(0).path;

    fsscan::IndexBuilder builder(prepared.scope, 2);
    // The root's cookie comes from the builder itself; those of the other directories come out of
    // enterDirectory.
    const fsscan::WalkDirectory rootDirectory{-1, rootPath, builder.walkRoots().at(0).cookie, 0};
    // Worker 0 holds three directories, worker 1 one below the first of them.
    struct Fed {
        fsscan::WalkDirectory directory;
        unsigned worker;
        std::vector<FedFile> files;
    };
    // Keyed by the path relative to the root, the form that descend() takes below; the empty key
    // is the root.
    std::map<std::string, Fed> fed;
    // A parent has to be entered before its children, since its cookie is passed along: "a" before
    // "a/c". As those two belong to different workers, the builder also has to join a child to a
    // parent that another worker recorded.
    auto enter = [&](unsigned worker, const fsscan::WalkDirectory& parent, const std::string& relative,
                     const std::string& name) {
        uint64_t cookie = 0;
        ASSERT_TRUE(builder.enterDirectory(worker, parent, rootPath + relative + "/", name, cookie));
        // The path stays empty here, so the cookie has to be enough to tell the builder whose
        // files a later call brings.
        fed[relative] = Fed{fsscan::WalkDirectory{-1, "", cookie, 0}, worker, {}};
    };
    fed[""] = Fed{rootDirectory, 0, {}};
    enter(0, rootDirectory, "a", "a");
    enter(0, rootDirectory, "b", "b");
    enter(1, fed["a"].directory, "a/c", "c");

    // More files than one chunk of records holds, in calls of up to 997 that go round the
    // directories, so that a directory's calls lie apart and across chunk boundaries.
    const char* const order[] = {"", "a", "b", "a", "a/c", "b"};
    const fsscan::EntryType types[] = {fsscan::EntryType::Regular, fsscan::EntryType::SymbolicLink,
                                       fsscan::EntryType::Other};
    // Counts through all calls, which makes each name unique and leaves inode - 1 as the total
    // number of files.
    uint64_t inode = 1;
    for (size_t call = 0; call < 480; ++call) {
        Fed& target = fed[order[call % 6]];
        // The product is taken modulo 997 before the 1 is added, so a call brings 1 to 997 files
        // and is never empty: call 0 brings 1, call 26 brings 963, call 27 brings 3.
        const size_t count = 1 + call * 37 % 997;
        std::vector<FedFile> files;
        for (size_t i = 0; i < count; ++i) {
            // Names end in a digit or in "o", so the check of lastByte below sees different
            // values. The first file is "f1.so", a symbolic link by types[1].
            files.push_back(
                FedFile{"f" + std::to_string(inode) + (i % 3 == 0 ? ".so" : ""), inode, types[inode % 3]});
            ++inode;
        }
        std::vector<fsscan::WalkEntry> entries;
        for (const FedFile& file : files)
            entries.push_back(fsscan::WalkEntry{file.name, file.inode, file.type, nullptr});
        builder.visitFiles(target.worker, target.directory, entries.data(), entries.size());
        target.files.insert(target.files.end(), files.begin(), files.end());
    }
    // These three directories all belong to worker 0. (1 << 20) / 12 is 87381, so that worker must
    // have received more than 174762 files for the test to cover what it is meant to.
    ASSERT_GT(fed["a"].files.size() + fed["b"].files.size() + fed[""].files.size(), 2 * ((1u << 20) / 12));

    const std::shared_ptr<const fsscan::Index> index =
        builder.finish(fsscan::IndexTime::now(), fsscan::Deadline());
    ASSERT_TRUE(index);
    const fsscan::IndexView& view = index->view();
    ASSERT_EQ(view.directoryCount, 4u);
    ASSERT_EQ(view.fileCount, inode - 1);
    // Checked before the loops below follow offsets and positions taken from the view.
    ASSERT_TRUE(fsscan::Index::wellFormed(view, fsscan::Deadline()));
    for (const auto& [relative, expected] : fed) {
        SCOPED_TRACE("directory \"" + relative + "\"");
        const uint32_t d = index->descend(0, relative);
        ASSERT_NE(d, fsscan::kNoEntry);
        const fsscan::IndexDirectory& directory = view.directories[d];
        ASSERT_EQ(directory.fileCount, expected.files.size());
        for (uint32_t i = 0; i < directory.fileCount; ++i) {
            // A directory's files lie side by side from firstFile on, so the file fed as number i
            // must be found at firstFile + i, whichever call brought it.
            const fsscan::IndexFile& file = view.files[directory.firstFile + i];
            const FedFile& want = expected.files[i];
            ASSERT_EQ(nameIn(view, file.nameOffset, file.nameLength), want.name) << "file " << i;
            // The record is compared with the low 32 bits of the inode.
            ASSERT_EQ(file.inode, static_cast<uint32_t>(want.inode));
            ASSERT_EQ(static_cast<fsscan::EntryType>(file.type), want.type);
            ASSERT_EQ(file.lastByte, static_cast<uint8_t>(want.name.back()));
        }
    }
    // Each directory's first and last file are found by name through the buckets.
    for (const auto& [relative, expected] : fed)
        for (const FedFile* file : {&expected.files.front(), &expected.files.back()}) {
            const std::string& name = file->name;
            // The mask picks a bucket correctly only if bucketCount is a power of two: with 8
            // buckets it is 7 and keeps the low three bits of the hash.
            const uint32_t bucket = fsscan::hashName(name.data(), name.size()) & (view.bucketCount - 1);
            bool found = false;
            // A bucket holds the position of its first file and chain[f] that of the next one,
            // until kNoEntry. Names that merely share the bucket are passed over by comparing the
            // text.
            for (uint32_t f = view.buckets[bucket]; f != fsscan::kNoEntry && !found; f = view.chain[f])
                found = nameIn(view, view.files[f].nameOffset, view.files[f].nameLength) == name;
            EXPECT_TRUE(found) << name;
        }
}

// The index holds a directory as walked only where the walk read it: not a bind mount of a
// directory read under another path, not the way through a pseudo file system left out to a file
// system mounted below it, and not a directory it never reached.
TEST(IndexBuilderWalked, DirectoriesTheWalkDidNotReadAreNotHeld) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to make a mount namespace";
    support::TempTree tree({"orig/f", "bind/", "proc/"});
    const std::string root = tree.root() + "/";
    const std::string held = livetest::inPrivateNamespace([&] {
        if (::mount(tree.path("orig").c_str(), tree.path("bind").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            ::mount("proc", tree.path("proc").c_str(), "proc", 0, nullptr) != 0 ||
            ::mount("tmpfs", tree.path("proc/sys/fs").c_str(), "tmpfs", 0, nullptr) != 0)
            return std::string("cannot mount: ") + std::strerror(errno);
        FsQuery query;
        query.addIncludePath(std::wstring(root.begin(), root.end()).c_str(), true);
        query.setQuery(L"[FILENAME]==\"*\"");
        fsscan::PreparedQuery prepared;
        if (!prepared.prepare(query))
            return std::string("query not prepared");
        const std::shared_ptr<const fsscan::Index> index =
            fsscan::buildIndex(prepared, 2, fsscan::Deadline()).index;
        if (!index)
            return std::string("no index");
        std::string text;
        for (const char* relative : {"", "orig/", "bind/", "proc/", "proc/sys/", "proc/sys/fs/", "none/"})
            text +=
                std::string(relative) + (index->holdsWalkedDirectory(root + relative) ? " held\n" : " not\n");
        return text;
    });
    EXPECT_EQ(held, " held\norig/ held\nbind/ not\nproc/ not\nproc/sys/ not\nproc/sys/fs/ held\nnone/ not\n");
}

} // namespace
