// The descriptors of directories whose subdirectories still wait to be opened, within a budget.
// A directory read by the walk becomes a DirectoryNode, which lives while a subdirectory below
// it waits. Its descriptor is kept while the budget allows; when it does not, the least
// recently used idle one is closed. A subdirectory whose parent has no descriptor is opened from
// the nearest ancestor that has one (or from its root's path), one component at a time, never
// following a symbolic link; nothing is dropped for want of descriptors. Safe for concurrent
// workers.
#pragma once

#include "base/UniqueFd.h"
#include "walk/ShortLock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace fsscan {

class OpenDirectories;

class DirectoryNode {
public:
    DirectoryNode(OpenDirectories& owner, std::shared_ptr<DirectoryNode> parent, std::string path,
                  uint32_t nameLength);
    DirectoryNode(const DirectoryNode&) = delete;
    DirectoryNode& operator=(const DirectoryNode&) = delete;
    ~DirectoryNode();

    const std::shared_ptr<DirectoryNode>& parent() const { return m_Parent; }
    // Ends with "/". A root (no parent) is opened by this path as given, links followed.
    const std::string& path() const { return m_Path; }
    // The last component, without the "/".
    std::string name() const { return m_Path.substr(m_Path.size() - 1 - m_NameLength, m_NameLength); }

private:
    friend class OpenDirectories;

    OpenDirectories& m_Owner;
    std::shared_ptr<DirectoryNode> m_Parent;
    const std::string m_Path;
    const uint32_t m_NameLength;
    // Set once a descriptor was offered; written before the last reference goes.
    bool m_Kept = false;
    // Guarded by the owner's mutex. Idle: open and not pinned, then in the owner's list.
    base::UniqueFd m_Fd;
    unsigned m_Pins = 0;
    DirectoryNode* m_Newer = nullptr;
    DirectoryNode* m_Older = nullptr;
};

class OpenDirectories {
public:
    // `capacity`: how many descriptors may be kept for waiting subdirectories.
    explicit OpenDirectories(size_t capacity) : m_Capacity(capacity) {}
    OpenDirectories(const OpenDirectories&) = delete;
    OpenDirectories& operator=(const OpenDirectories&) = delete;

    // The directory `name` (one component) in `parent`. Invalid, with errno set, when it cannot
    // be opened; a lack of descriptors or memory is retried for a while first.
    base::UniqueFd openIn(DirectoryNode& parent, const char* name);
    // A walk root, by its path as given.
    base::UniqueFd openRoot(const std::string& path);
    // Keeps `fd` as the descriptor of `node` while the budget allows; closes it otherwise.
    void keep(DirectoryNode& node, base::UniqueFd fd);

private:
    friend class DirectoryNode;

    base::UniqueFd openRetrying(int directoryFd, const char* name);
    // Gives `fd` to `node`, or unpins `node` when `fd` is empty (it was the pinned one).
    void release(DirectoryNode& node, base::UniqueFd fd);
    bool closeOldestIdle();
    void forget(DirectoryNode& node);
    void pushIdle(DirectoryNode& node);
    void unlinkIdle(DirectoryNode& node);

    ShortLock m_Mutex;
    size_t m_Capacity;
    size_t m_Open = 0;
    DirectoryNode* m_Newest = nullptr;
    DirectoryNode* m_Oldest = nullptr;
};

} // namespace fsscan
