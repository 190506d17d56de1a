// Progress of the scanner's walks, for a host that shows it (for example a one-line display on
// a terminal). Optional: without a listener a walk reports nothing and costs nothing extra.
//
//     class Display : public FsProgressListener {
//         void onProgress(const FsProgress& p) override { ... p.entries, p.directories ... }
//     };
//     FsProgressMonitor::setListener(std::make_shared<Display>(), 100);
//
// While a walk runs, the listener is called about every `intervalMilliseconds` from a thread of
// the scanner, and once more with `finished` set when the walk ends (also after a time-out).
// Calls never overlap. A listener must not start a query itself.
#pragma once

#include "fs/Export.h"

#include <cstdint>
#include <memory>

struct FsProgress {
    uint64_t entries = 0;     // directory entries read so far
    uint64_t directories = 0; // directories read so far
    uint64_t elapsedMilliseconds = 0;
    bool finished = false;
};

class FS_API FsProgressListener {
public:
    virtual ~FsProgressListener();
    virtual void onProgress(const FsProgress& progress) = 0;
};

class FS_API FsProgressMonitor {
public:
    // Replaces the listener of the process; walks already running keep the one they started with.
    static void setListener(std::shared_ptr<FsProgressListener> listener,
                            unsigned intervalMilliseconds = 100);
    static void clearListener();
};
