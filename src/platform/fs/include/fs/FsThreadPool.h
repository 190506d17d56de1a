// The scan library's threads, lent to a caller for work over an answer.
#pragma once

#include "fs/Export.h"

#include <functional>

class FS_API FsThreadPool {
public:
    // Runs `work` once on each of up to `count` threads, the calling one among them, and returns
    // when every run has returned: on threads the scan library keeps waiting between tasks, so
    // that the caller starts none. `work` must not throw. Fewer runs where the system gives no
    // further thread.
    static void run(unsigned count, const std::function<void()>& work);
};
