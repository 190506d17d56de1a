// Work cut into slices: slice 0 runs on the calling thread, every other one on a thread of its
// own (or here too when no thread can be started). Returns when every slice is done.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace fsscan {

template <typename Work> void runSlices(size_t slices, Work&& work) {
    std::vector<std::thread> helpers;
    for (size_t slice = 1; slice < slices; ++slice) {
        try {
            helpers.emplace_back([&work, slice] { work(slice); });
        } catch (const std::system_error&) {
            work(slice);
        }
    }
    if (slices > 0)
        work(size_t{0});
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace fsscan
