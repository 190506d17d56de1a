// The index-file loader of the shared cache on any file, then both searches of what it
// accepted. The header's size and checksum fields are set to match the input first, so the
// fuzzer reaches the checks behind them (a real writer gets them right; damage behind a right
// checksum is what the checks where the arrays are used exist for).
#include "IndexFileScope.h"
#include "MemoryFile.h"

#include "base/UniqueFd.h"
#include "index/IndexFile.h"
#include "query/CharacterDecoder.h"
#include "query/GlobPattern.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// Where the header keeps what the fix-up sets and reads, as the format lays it out.
constexpr size_t kFileSizeAt = 32;
constexpr size_t kChecksumAt = 40;
constexpr size_t kKeyOffsetAt = 64;
constexpr size_t kKeySizeAt = 72;

class CountingSink : public fsscan::IndexMatchSink {
public:
    bool onMatch(std::string_view directory, std::string_view name,
                 const fsscan::IndexMatchFacts& facts) override {
        bytes += directory.size() + name.size() + (facts.stamp != nullptr && facts.stamp->known() ? 1 : 0);
        return true;
    }
    size_t bytes = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzzing::MemoryFile* file = [] {
        auto* made = new fuzzing::MemoryFile;
        // The loader trusts only files that no one else may write.
        ::chmod(made->path().c_str(), 0600);
        return made;
    }();
    std::vector<uint8_t> bytes(data, data + size);
    if (size >= fsscan::kIndexFileHeaderSize) {
        const uint64_t fileSize = size;
        std::memcpy(bytes.data() + kFileSizeAt, &fileSize, sizeof fileSize);
        uint64_t keyOffset = 0;
        uint64_t keySize = 0;
        std::memcpy(&keyOffset, bytes.data() + kKeyOffsetAt, sizeof keyOffset);
        std::memcpy(&keySize, bytes.data() + kKeySizeAt, sizeof keySize);
        const std::string_view key =
            keyOffset <= size && keySize <= size - keyOffset
                ? std::string_view(reinterpret_cast<const char*>(bytes.data()) + keyOffset,
                                   static_cast<size_t>(keySize))
                : std::string_view();
        const uint64_t checksum = fsscan::indexFileHeaderChecksum(bytes.data(), key);
        std::memcpy(bytes.data() + kChecksumAt, &checksum, sizeof checksum);
    }
    file->write(bytes.data(), bytes.size());

    const fsscan::ScanScope& scope = fuzzing::wholeTreeScope();
    std::string problem;
    const base::UniqueFd fd(::open(file->path().c_str(), O_RDONLY | O_CLOEXEC));
    const auto index = fsscan::loadIndexFile(fd.get(), problem);
    // The scope searched is the one the seeds were written for, in whichever mount namespace
    // that was; an index of another scope says so.
    if (!index)
        return 0;
    fsscan::IndexKey seeded = fsscan::IndexKey::of(scope);
    seeded.mountNamespace = index->key().mountNamespace;
    if (index->key().text() != seeded.text())
        return 0;
    static const auto decoder = fsscan::CharacterDecoder::utf8();
    fsscan::NameTest everything;
    everything.add(fsscan::GlobPattern(L"*", decoder));
    fsscan::NameTest literal;
    literal.add(fsscan::GlobPattern(L"hosts", decoder));
    CountingSink sink;
    index->search(everything, scope, fsscan::Deadline(), sink);
    index->search(literal, scope, fsscan::Deadline(), sink);
    return 0;
}
