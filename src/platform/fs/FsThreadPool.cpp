/*
 * Runs the same work on several threads at once, the caller's included.
 */
#include "fs/FsThreadPool.h"

#include "TaskGroup.h"

void FsThreadPool::run(unsigned count, const std::function<void()>& work) {
    fsscan::TaskGroup helpers;
    // Starts at 1 for the caller's own run: a count of 4 asks for three helpers, 0 for none.
    for (unsigned run = 1; run < count; ++run)
        if (!helpers.start(work))
            break;
    work();
    helpers.wait();
}
