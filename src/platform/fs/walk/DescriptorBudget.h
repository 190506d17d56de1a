// How many descriptors one walk may hold open. The soft RLIMIT_NOFILE is raised to the hard
// limit the first time (once per process); the budget is what is left of the soft limit after
// the descriptors already open and a margin for the host, and never more than a walk can use.
#pragma once

#include <cstddef>

namespace fsscan {

size_t walkDescriptorBudget();

// EMFILE, ENFILE, ENOMEM: a call that may succeed once something is released. Such a call is
// tried again after a pause, kResourceRetries times (about a second in all), before the walk
// gives up.
bool isResourceError(int error);
constexpr unsigned kResourceRetries = 200;
void pauseForResources();

} // namespace fsscan
