// The moment a query must give up; a limit of 0 or less means none.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace fsscan {

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    Deadline() = default;
    static Deadline afterMilliseconds(int limit) {
        Deadline deadline;
        if (limit > 0) {
            deadline.m_Limited = true;
            deadline.m_At = Clock::now() + std::chrono::milliseconds(limit);
        }
        return deadline;
    }

    // No limit in time, but passed as soon as `flag` is set: work that nobody waits for, given
    // up when its owner goes. `flag` outlives the deadline and its copies.
    static Deadline whenSet(const std::atomic<bool>& flag) {
        Deadline deadline;
        deadline.m_GivenUp = &flag;
        return deadline;
    }

    bool passed() const {
        return (m_GivenUp != nullptr && m_GivenUp->load(std::memory_order_relaxed)) ||
               (m_Limited && Clock::now() >= m_At);
    }
    // It may pass at some time: a wait for it must look at it as it goes.
    bool canPass() const { return m_Limited || m_GivenUp != nullptr; }
    // The earlier of the deadline and `other`.
    Clock::time_point before(Clock::time_point other) const {
        return m_Limited && m_At < other ? m_At : other;
    }

private:
    bool m_Limited = false;
    Clock::time_point m_At{};
    const std::atomic<bool>* m_GivenUp = nullptr;
};

// For a loop over many small steps: looks at the clock once every kSteps steps, so the loop
// notices a passed deadline within a fraction of a millisecond and pays almost nothing for it.
class ClockCheck {
public:
    static constexpr uint64_t kSteps = 1u << 14;

    explicit ClockCheck(const Deadline& deadline) : m_Deadline(deadline) {}

    // Counts `steps` more; true once the deadline has passed.
    bool passed(uint64_t steps = 1) {
        m_Steps += steps;
        if (m_Steps < kSteps)
            return false;
        m_Steps = 0;
        return m_Deadline.passed();
    }

private:
    const Deadline& m_Deadline;
    uint64_t m_Steps = 0;
};

} // namespace fsscan
