// Shared by the benchmark programs: the tree they measure on (FSS_BENCH_ROOT, default /usr)
// and its names.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace bench {

inline std::string benchRoot() {
    const char* root = std::getenv("FSS_BENCH_ROOT");
    return root != nullptr && root[0] == '/' ? root : "/usr";
}

// Every name below the root that is not a directory, once per entry.
std::vector<std::string> namesBelow(const std::string& root);

} // namespace bench
