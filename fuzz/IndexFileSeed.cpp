// Writes the seed index files of the index_file target into the directory given: a small
// well-formed index over "/", and a wider one whose records and names fill several blocks of
// each kind, with links among its files; each checked to load.
#include "IndexFileScope.h"

#include "base/UniqueFd.h"
#include "index/IndexFile.h"

#include <fcntl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using fsscan::IndexDirectory;
using fsscan::kNoEntry;

// Owns the storage that an IndexView points into with raw pointers, so nothing may be appended to
// these containers once write has taken a view of them.
struct Arrays {
    std::vector<IndexDirectory> directories;
    std::vector<fsscan::IndexFile> files;
    std::string names;
    // Each bucket holds the index of the first file of its hash chain, or kNoEntry for none.
    std::vector<uint32_t> buckets;
    // Runs parallel to files: chain[f] is the next file in the same bucket, or kNoEntry at the
    // end.
    std::vector<uint32_t> chain;
};

// "/" holding "a" and the directory "etc", which holds "hosts" and "hostname".
std::shared_ptr<Arrays> smallTree() {
    auto arrays = std::make_shared<Arrays>();
    // All names lie end to end without separators and are found by offset and length: "etc" at 1
    // for 3, "a" at 4 for 1, "hosts" at 5 for 5, "hostname" at 10 for 8.
    arrays->names = "/etcahostshostname";
    // Children and files are given as a first index and a count. "/" has one child from directory
    // 1 and one file from 0; "etc" has no child and two files from 1.
    arrays->directories = {{kNoEntry, 0, 1, 1, 1, 0, 1, 0, {}}, {0, 1, 3, 0, 0, 1, 2, 0, {}}};
    arrays->files = {{4, 1, 1, 0, 11}, {5, 5, 1, 0, 12}, {10, 8, 1, 0, 13}};
    arrays->buckets.assign(4, kNoEntry);
    arrays->chain.assign(arrays->files.size(), kNoEntry);
    // Going from the last file to the first and pushing each at the head leaves every chain in
    // ascending file order. The test comes before the decrement, so the unsigned f is 2, 1, 0 in
    // the body.
    for (uint32_t f = static_cast<uint32_t>(arrays->files.size()); f-- > 0;) {
        const auto& file = arrays->files[f];
        // The mask 3 fits the four buckets and works only because their number is a power of two.
        // The reference lets the assignment to head below change the bucket itself.
        uint32_t& head =
            arrays->buckets[fsscan::hashName(arrays->names.data() + file.nameOffset, file.nameLength) & 3];
        arrays->chain[f] = head;
        head = f;
    }
    return arrays;
}

// "/" holding 40 directories, each holding 12 files: more blocks of directories, files and
// names than one, and files of each type.
std::shared_ptr<Arrays> wideTree() {
    auto arrays = std::make_shared<Arrays>();
    arrays->names = "/";
    const uint32_t directories = 40;
    const uint32_t filesEach = 12;
    arrays->directories.push_back({kNoEntry, 0, 1, 1, directories, 0, 0, 0, {}});
    for (uint32_t d = 0; d < directories; ++d) {
        const std::string name = "directory-" + std::to_string(d);
        // The name offset is read before the name is appended below. Directory d owns the files
        // from d * 12 on, so d = 3 has 36 to 47, which the file loop must match by its order.
        const IndexDirectory directory{0,
                                       static_cast<uint32_t>(arrays->names.size()),
                                       static_cast<uint32_t>(name.size()),
                                       0,
                                       0,
                                       d * filesEach,
                                       filesEach,
                                       d % 7 == 6 ? fsscan::kDirectoryNotRead : 0,
                                       fsscan::DirectoryStamp{2049, 1000 + d, 1700000000 + d, d * 1000, 0}};
        arrays->directories.push_back(directory);
        arrays->names += name;
    }
    for (uint32_t f = 0; f < directories * filesEach; ++f) {
        // Files 0, 9, 18 and so on are "hosts", the name the fuzz target searches for literally;
        // file 10 is "file-10.so".
        const std::string name = f % 9 == 0 ? "hosts" : "file-" + std::to_string(f % 50) + ".so";
        const auto type =
            static_cast<uint8_t>(f % 5 == 0 ? fsscan::EntryType::SymbolicLink : fsscan::EntryType::Regular);
        arrays->files.push_back({static_cast<uint32_t>(arrays->names.size()),
                                 static_cast<uint16_t>(name.size()), type, static_cast<uint8_t>(name.back()),
                                 0});
        arrays->names += name;
    }
    // buckets and chain stay empty here, so this seed stands for an index without a hash table.
    return arrays;
}

bool write(const std::shared_ptr<Arrays>& arrays, const std::string& path) {
    fsscan::IndexView view;
    view.directories = arrays->directories.data();
    view.directoryCount = static_cast<uint32_t>(arrays->directories.size());
    view.rootCount = 1;
    view.files = arrays->files.data();
    view.fileCount = static_cast<uint32_t>(arrays->files.size());
    view.names = arrays->names.data();
    view.namesSize = arrays->names.size();
    // data() of an empty vector may or may not be null, so null is passed explicitly.
    view.buckets = arrays->buckets.empty() ? nullptr : arrays->buckets.data();
    view.bucketCount = static_cast<uint32_t>(arrays->buckets.size());
    view.chain = arrays->chain.empty() ? nullptr : arrays->chain.data();
    // The target skips its searches unless the key matches this scope, mount namespace aside, so
    // both sides must build it from wholeTreeScope.
    const fsscan::IndexKey key = fsscan::IndexKey::of(fuzzing::wholeTreeScope());
    fsscan::IndexTime builtAt;
    fsscan::IndexTime::fromWall(1700000000000, builtAt);
    const fsscan::Index index(view, key, builtAt, arrays);
    std::string problem;
    // Opened for reading too, because the same descriptor is loaded back below. The mode applies
    // only when the file is created; one already there keeps its own.
    const base::UniqueFd out(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!out || !fsscan::writeIndexFile(index, out.get(), fsscan::Deadline(), problem) ||
        !fsscan::loadIndexFile(out.get(), problem)) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), problem.c_str());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: index_file_seed DIRECTORY\n");
        return 2;
    }
    const std::string directory = argv[1];
    // The directory must exist already. If the small tree fails, the wide one is not attempted.
    return write(smallTree(), directory + "/small-tree") && write(wideTree(), directory + "/wide-tree") ? 0
                                                                                                        : 1;
}
