// Records decoded a block at a time, on first read, into one zeroed allocation that the system
// backs with pages only as they are written: threads that decode blocks at once allocate nothing
// and contend for no lock. A block is decoded once; a reader that finds another thread decoding
// it waits for that thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>

namespace fsscan {

template <typename Record> class LazyBlocks {
    static_assert(std::is_trivially_copyable<Record>::value, "records live in zeroed memory");

public:
    LazyBlocks(size_t records, size_t blocks)
        : m_Records(static_cast<Record*>(std::calloc(records == 0 ? 1 : records, sizeof(Record)))),
          m_States(new std::atomic<uint8_t>[blocks]()) {
        if (m_Records == nullptr)
            throw std::bad_alloc();
    }
    LazyBlocks(const LazyBlocks&) = delete;
    LazyBlocks& operator=(const LazyBlocks&) = delete;
    ~LazyBlocks() { std::free(m_Records); }

    bool ready(size_t block) const { return m_States[block].load(std::memory_order_acquire) == kReady; }
    // True when the caller is to decode the block, then publish() it; false once it is ready.
    bool claim(size_t block) const {
        uint8_t state = kEmpty;
        if (m_States[block].compare_exchange_strong(state, kDecoding, std::memory_order_acquire))
            return true;
        while (!ready(block))
            std::this_thread::yield();
        return false;
    }
    void publish(size_t block) const { m_States[block].store(kReady, std::memory_order_release); }
    // Written only by the thread that claimed a block, before it publishes it.
    Record* records() const { return m_Records; }

private:
    static constexpr uint8_t kEmpty = 0;
    static constexpr uint8_t kDecoding = 1;
    static constexpr uint8_t kReady = 2;

    Record* m_Records;
    std::unique_ptr<std::atomic<uint8_t>[]> m_States;
};

} // namespace fsscan
