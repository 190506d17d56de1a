// The names in an open directory, without "." and "..".
#pragma once

#include "base/Export.h"

#include <string>
#include <vector>

namespace base {

// Empty when the directory cannot be read. The descriptor stays the caller's.
BASE_API std::vector<std::string> directoryNames(int directoryFd);

} // namespace base
