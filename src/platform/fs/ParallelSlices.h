// Work cut into slices: slice 0 runs on the calling thread, every other one on a thread of its
// own (or here too when no thread can be had). Returns when every slice is done.
#pragma once

#include "TaskGroup.h"

#include <algorithm>
#include <atomic>
#include <cstddef>

namespace fsscan {

template <typename Work> void runSlices(size_t slices, Work&& work) {
    TaskGroup helpers;
    for (size_t slice = 1; slice < slices; ++slice)
        if (!helpers.start([&work, slice] { work(slice); }))
            work(slice);
    if (slices > 0)
        work(size_t{0});
    helpers.wait();
}

// Many slices on at most `threads` threads, the calling one included: each thread takes the next
// slice not yet taken, so slices that cost more than others even out. Returns when every slice
// is done.
template <typename Work> void shareSlices(size_t slices, unsigned threads, Work&& work) {
    std::atomic<size_t> next{0};
    const size_t takers = std::max<size_t>(1, std::min<size_t>(threads, slices));
    runSlices(takers, [&](size_t) {
        for (size_t slice = next.fetch_add(1); slice < slices; slice = next.fetch_add(1))
            work(slice);
    });
}

} // namespace fsscan
