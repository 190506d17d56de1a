// Builds an index from a walk: a visitor that keeps every name, then lays the arrays out.
#pragma once

#include "index/ChunkedArray.h"
#include "index/Index.h"
#include "walk/WalkVisitor.h"
#include "walk/Walker.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fsscan {

class IndexBuilder : public WalkVisitor {
public:
    IndexBuilder(const ScanScope& scope, unsigned threads);

    // The walk roots, each with its directory number as cookie.
    std::vector<WalkRoot> walkRoots() const;
    // Before the walk: each root's stamp, as the walk will open it. The other directories are
    // stamped as they are entered, before the walk opens them; an index put together without
    // a walk has no stamps.
    void stampRoots();
    // For an index put together from another one: the directory entered as `cookie` keeps the
    // stamp it had there. Any change to its entries since has moved its stamp, so the stamp
    // proves no entry that the directory no longer holds.
    void carryStamp(uint64_t cookie, const DirectoryStamp& stamp);

    void visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                    size_t count) override;
    bool enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path,
                        std::string_view name, uint64_t& cookie) override;
    bool crossMount(const Mount& mount, uint32_t root) override;
    // Also for an index put together from another one, for a directory that was not read there.
    void skipDirectory(unsigned worker, uint64_t cookie) override;

    // After a completed walk that began at `builtAt`; null when the deadline passed first.
    std::shared_ptr<const Index> finish(const IndexTime& builtAt, const Deadline& deadline);

private:
    // Names in blocks of 256 KiB: no block is ever copied to grow, and each is freed (and given
    // back to the system) as soon as the index holds its bytes. A reference is block << 18 | offset.
    class NameBlocks {
    public:
        static constexpr uint32_t kOffsetBits = 18;
        static constexpr uint32_t kBlockSize = 1u << kOffsetBits;
        uint32_t append(std::string_view name);
        size_t blockCount() const { return m_Blocks.size(); }
        std::string_view block(size_t i) const { return std::string_view(m_Blocks[i].get(), m_Used[i]); }
        void clear();

    private:
        std::vector<std::unique_ptr<char[]>> m_Blocks;
        std::vector<uint32_t> m_Used;
    };
    struct RawDirectory {
        uint32_t id;
        uint32_t parent;
        uint32_t name; // NameBlocks reference
        uint32_t nameLength;
        DirectoryStamp stamp;
    };
    // The files of one call, which all lie in one directory: the next `count` of the worker's
    // files. A directory is not repeated in each of its files, which outnumber the calls.
    struct RawRun {
        uint32_t directory;
        uint32_t count;
    };
    struct RawFile {
        uint32_t name; // NameBlocks reference
        uint16_t nameLength;
        uint8_t type;
        uint8_t lastByte;
        uint32_t inode;
    };
    struct Worker {
        ChunkedArray<RawDirectory> directories;
        ChunkedArray<RawRun> runs;
        ChunkedArray<RawFile> files;
        NameBlocks names;
        std::vector<uint32_t> notRead; // directory ids
    };

    const ScanScope& m_Scope;
    std::vector<Worker> m_Workers;
    std::atomic<uint32_t> m_NextDirectory;
    std::vector<DirectoryStamp> m_RootStamps; // empty, or one per root
    std::vector<std::pair<uint32_t, DirectoryStamp>> m_CarriedStamps;
};

} // namespace fsscan
