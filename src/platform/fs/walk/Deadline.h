// The moment a query must give up; a limit of 0 or less means none.
#pragma once

#include <chrono>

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

    bool passed() const { return m_Limited && Clock::now() >= m_At; }

private:
    bool m_Limited = false;
    Clock::time_point m_At{};
};

} // namespace fsscan
