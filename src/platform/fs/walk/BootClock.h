// A clock that goes on while the machine is suspended (CLOCK_BOOTTIME), and is never set: the
// file system may change while the machine sleeps, so what was read from it ages on this clock.
// A query's deadline stays on the steady clock, which measures the query's own work.
#pragma once

#include <chrono>
#include <ctime>

namespace fsscan {

struct BootClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<BootClock>;
    static constexpr bool is_steady = true;

    static time_point now() noexcept {
        struct timespec now {};
        ::clock_gettime(CLOCK_BOOTTIME, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

} // namespace fsscan
