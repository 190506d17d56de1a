// What a test compares before and after to see that nothing it ran kept a descriptor open.
#pragma once

namespace support {

// Entries of /proc/self/fd, the listing's own descriptor not counted.
int openDescriptorCount();

} // namespace support
