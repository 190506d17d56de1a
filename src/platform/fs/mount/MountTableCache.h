// The process's mount table, read once and again only after the kernel reports a change of it
// (the mountinfo file polls as "exceptional" after every mount or unmount).
#pragma once

#include "mount/MountTable.h"

#include <memory>

namespace fsscan {

// Safe to call from any thread; empty when the table cannot be read.
std::shared_ptr<const MountTable> currentMountTable();

} // namespace fsscan
