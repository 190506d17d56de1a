// Blocks decoded on first read, each placed after the one decoded before it in one zeroed
// region that the system backs with pages only as they are written: a query that reads a few
// blocks here and there touches a few pages, and threads that decode blocks at once allocate
// nothing and contend for no lock. A block is decoded once; a reader that finds another thread
// decoding it waits for that thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

namespace fsscan {

class LazyBlocks {
public:
    // Room for `bytes` of decoded blocks in all, `blocks` of them.
    LazyBlocks(size_t bytes, size_t blocks)
        : m_Room(static_cast<char*>(std::calloc(bytes + kAlignment, 1))), m_Size(bytes + kAlignment),
          m_Blocks(new std::atomic<const char*>[blocks]()), m_States(new std::atomic<uint8_t>[blocks]()) {
        if (m_Room == nullptr)
            throw std::bad_alloc();
    }
    LazyBlocks(const LazyBlocks&) = delete;
    LazyBlocks& operator=(const LazyBlocks&) = delete;
    ~LazyBlocks() { std::free(m_Room); }

    // The decoded block, or null before it is.
    const char* find(size_t block) const { return m_Blocks[block].load(std::memory_order_acquire); }
    // True when the caller is to decode the block into room() and publish() it; false once
    // another thread has.
    bool claim(size_t block) const {
        uint8_t state = 0;
        if (m_States[block].compare_exchange_strong(state, 1, std::memory_order_acquire))
            return true;
        while (find(block) == nullptr)
            std::this_thread::yield();
        return false;
    }
    // Zeroed room for a block, aligned for any record; null past the room there is (a block
    // larger than its share), which the caller answers with an empty block.
    char* room(size_t bytes) const {
        const size_t taken = (bytes + kAlignment - 1) & ~(kAlignment - 1);
        const size_t at = m_Used.fetch_add(taken, std::memory_order_relaxed);
        return at <= m_Size && taken <= m_Size - at ? m_Room + at : nullptr;
    }
    void publish(size_t block, const char* decoded) const {
        m_Blocks[block].store(decoded, std::memory_order_release);
    }

private:
    static constexpr size_t kAlignment = 16;

    char* m_Room;
    size_t m_Size;
    mutable std::atomic<size_t> m_Used{0};
    std::unique_ptr<std::atomic<const char*>[]> m_Blocks;
    std::unique_ptr<std::atomic<uint8_t>[]> m_States;
};

} // namespace fsscan
