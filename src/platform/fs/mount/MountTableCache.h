// The process's mount table, parsed again only when the text of /proc/self/mountinfo changed.
// Reading the text is cheap next to parsing it; no descriptor stays open between calls.
#pragma once

#include "mount/MountTable.h"

#include <memory>

namespace fsscan {

// Safe to call from any thread; empty when the table cannot be read.
std::shared_ptr<const MountTable> currentMountTable();

} // namespace fsscan
