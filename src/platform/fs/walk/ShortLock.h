// A lock for critical sections of a few instructions that every worker takes several times per
// directory: a waiter spins a little and then yields, instead of sleeping in the kernel and
// having to be woken, which costs more than the section it waits for.
#pragma once

#include <atomic>
#include <thread>

namespace fsscan {

class ShortLock {
public:
    void lock() noexcept {
        unsigned spins = 0;
        while (m_Held.exchange(true, std::memory_order_acquire)) {
            while (m_Held.load(std::memory_order_relaxed)) {
                if (++spins >= kSpinsBeforeYield) {
                    std::this_thread::yield();
                    spins = 0;
                }
            }
        }
    }
    void unlock() noexcept { m_Held.store(false, std::memory_order_release); }

private:
    static constexpr unsigned kSpinsBeforeYield = 100;
    std::atomic<bool> m_Held{false};
};

} // namespace fsscan
