// Whether the process may search every directory whatever its mode: then a directory that
// opens can be searched too, and the walk need not ask.
#pragma once

namespace fsscan {

// True when the effective capabilities override the search permission of directories
// (CAP_DAC_READ_SEARCH or CAP_DAC_OVERRIDE) and the process lies in the first user namespace,
// where they reach the files of every owner. Asked anew by every walk: a host may drop its
// capabilities while it runs.
bool searchesEveryDirectory();

} // namespace fsscan
