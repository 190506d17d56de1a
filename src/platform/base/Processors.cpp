#include "base/Processors.h"

#include <cerrno>
#include <sched.h>

#include <algorithm>
#include <thread>

namespace base {

unsigned usableProcessors() noexcept {
    // A machine of more processors than a cpu_set_t holds refuses the small set (EINVAL).
    for (int processors = CPU_SETSIZE; processors <= (1 << 16); processors *= 4) {
        cpu_set_t* const set = CPU_ALLOC(processors);
        if (set == nullptr)
            break;
        const size_t bytes = CPU_ALLOC_SIZE(processors);
        const bool read = ::sched_getaffinity(0, bytes, set) == 0;
        const int error = errno;
        const int count = read ? CPU_COUNT_S(bytes, set) : 0;
        CPU_FREE(set);
        if (count > 0)
            return static_cast<unsigned>(count);
        if (read || error != EINVAL)
            break;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace base
