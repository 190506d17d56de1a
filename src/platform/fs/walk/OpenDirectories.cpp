#include "walk/OpenDirectories.h"

#include "walk/DescriptorBudget.h"

#include <cerrno>
#include <fcntl.h>
#include <vector>

namespace fsscan {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

} // namespace

DirectoryNode::DirectoryNode(OpenDirectories& owner, std::shared_ptr<DirectoryNode> parent, std::string path,
                             uint32_t nameLength)
    : m_Owner(owner), m_Parent(std::move(parent)), m_Path(std::move(path)), m_NameLength(nameLength) {}

// A chain of ancestors as deep as the tree is let go one by one, not by a recursion as deep.
DirectoryNode::~DirectoryNode() {
    if (m_Kept)
        m_Owner.forget(*this);
    std::shared_ptr<DirectoryNode> parent = std::move(m_Parent);
    while (parent && parent.use_count() == 1) {
        std::shared_ptr<DirectoryNode> next = std::move(parent->m_Parent);
        parent = std::move(next);
    }
}

base::UniqueFd OpenDirectories::openRetrying(int directoryFd, const char* name) {
    for (unsigned attempt = 0;; ++attempt) {
        const int fd = directoryFd < 0 ? ::open(name, kDirectoryFlags)
                                       : ::openat(directoryFd, name, kDirectoryFlags | O_NOFOLLOW);
        if (fd >= 0)
            return base::UniqueFd(fd);
        const int error = errno;
        if (!isResourceError(error) || attempt == kResourceRetries) {
            errno = error;
            return {};
        }
        // Someone else holds the descriptors (the host, or other workers): give back what is
        // idle and keep fewer from now on, or wait for the others.
        if (!closeOldestIdle())
            pauseForResources();
    }
}

base::UniqueFd OpenDirectories::openRoot(const std::string& path) { return openRetrying(-1, path.c_str()); }

base::UniqueFd OpenDirectories::openIn(DirectoryNode& parent, const char* name) {
    // The nearest ancestor with a descriptor, pinned so that it stays open; the ones below it
    // are opened again on the way down.
    std::vector<DirectoryNode*> closed;
    DirectoryNode* start = nullptr;
    {
        std::lock_guard<ShortLock> guard(m_Mutex);
        for (DirectoryNode* node = &parent; node != nullptr; node = node->m_Parent.get()) {
            if (node->m_Fd) {
                if (node->m_Pins++ == 0)
                    unlinkIdle(*node);
                start = node;
                break;
            }
            closed.push_back(node);
        }
    }
    DirectoryNode* at = start;
    base::UniqueFd owned; // the descriptor of `at` when it is not the pinned one
    if (start == nullptr) {
        at = closed.back();
        closed.pop_back();
        owned = openRoot(at->m_Path);
        if (!owned)
            return {};
    }
    while (!closed.empty()) {
        DirectoryNode* next = closed.back();
        closed.pop_back();
        base::UniqueFd opened = openRetrying(owned ? owned.get() : at->m_Fd.get(), next->name().c_str());
        const int error = errno;
        release(*at, std::move(owned));
        if (!opened) {
            errno = error;
            return {};
        }
        at = next;
        owned = std::move(opened);
    }
    base::UniqueFd fd = openRetrying(owned ? owned.get() : at->m_Fd.get(), name);
    const int error = errno;
    release(*at, std::move(owned));
    errno = error;
    return fd;
}

void OpenDirectories::release(DirectoryNode& node, base::UniqueFd fd) {
    if (fd) {
        keep(node, std::move(fd));
        return;
    }
    std::lock_guard<ShortLock> guard(m_Mutex);
    if (--node.m_Pins == 0)
        pushIdle(node);
}

void OpenDirectories::keep(DirectoryNode& node, base::UniqueFd fd) {
    base::UniqueFd evicted; // closed after the lock is released, like `fd` when it is not kept
    std::lock_guard<ShortLock> guard(m_Mutex);
    node.m_Kept = true;
    if (node.m_Fd || m_Capacity == 0)
        return;
    if (m_Open >= m_Capacity) {
        if (m_Oldest == nullptr)
            return;
        DirectoryNode& oldest = *m_Oldest;
        unlinkIdle(oldest);
        evicted = std::move(oldest.m_Fd);
        --m_Open;
    }
    node.m_Fd = std::move(fd);
    ++m_Open;
    pushIdle(node);
}

bool OpenDirectories::closeOldestIdle() {
    base::UniqueFd evicted;
    std::lock_guard<ShortLock> guard(m_Mutex);
    if (m_Oldest == nullptr)
        return false;
    DirectoryNode& oldest = *m_Oldest;
    unlinkIdle(oldest);
    evicted = std::move(oldest.m_Fd);
    m_Capacity = --m_Open;
    return true;
}

void OpenDirectories::forget(DirectoryNode& node) {
    base::UniqueFd fd;
    std::lock_guard<ShortLock> guard(m_Mutex);
    if (!node.m_Fd)
        return;
    unlinkIdle(node);
    fd = std::move(node.m_Fd);
    --m_Open;
}

void OpenDirectories::pushIdle(DirectoryNode& node) {
    node.m_Older = m_Newest;
    node.m_Newer = nullptr;
    if (m_Newest != nullptr)
        m_Newest->m_Newer = &node;
    m_Newest = &node;
    if (m_Oldest == nullptr)
        m_Oldest = &node;
}

void OpenDirectories::unlinkIdle(DirectoryNode& node) {
    (node.m_Newer != nullptr ? node.m_Newer->m_Older : m_Newest) = node.m_Older;
    (node.m_Older != nullptr ? node.m_Older->m_Newer : m_Oldest) = node.m_Newer;
    node.m_Newer = nullptr;
    node.m_Older = nullptr;
}

} // namespace fsscan
