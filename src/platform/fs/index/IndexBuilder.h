// Builds an index from a walk: a visitor that keeps every name, then lays the arrays out.
#pragma once

#include "index/Index.h"
#include "walk/WalkVisitor.h"
#include "walk/Walker.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace fsscan {

class IndexBuilder : public WalkVisitor {
public:
    IndexBuilder(const ScanScope& scope, unsigned threads);

    // The walk roots, each with its directory number as cookie.
    std::vector<WalkRoot> walkRoots() const;

    void visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries, size_t count) override;
    bool enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path, std::string_view name,
                        uint64_t& cookie) override;
    bool crossMount(const Mount& mount, uint32_t root) override;

    // After a completed walk that began at `builtAt`.
    std::shared_ptr<const Index> finish(int64_t builtAt);

private:
    struct RawDirectory {
        uint32_t id;
        uint32_t parent;
        uint32_t nameOffset; // in the worker's names
        uint32_t nameLength;
    };
    struct RawFile {
        uint32_t directory;
        uint32_t nameOffset;
        uint16_t nameLength;
        uint8_t type;
        uint32_t inode;
    };
    struct Worker {
        std::vector<RawDirectory> directories;
        std::vector<RawFile> files;
        std::string names;
    };

    const ScanScope& m_Scope;
    std::vector<Worker> m_Workers;
    std::atomic<uint32_t> m_NextDirectory;
};

} // namespace fsscan
