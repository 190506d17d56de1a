/*
 * Gathers the names of non-directories with nftw, whose callback takes no user argument: collected
 * points to the result vector during the walk, so calls must not overlap.
 */
#include "BenchSupport.h"

#include <ftw.h>

namespace bench {

namespace {

std::vector<std::string>* collected = nullptr;

int collect(const char* path, const struct stat*, int type, struct FTW* position) {
    if (type != FTW_D && type != FTW_DNR)
        collected->emplace_back(path + position->base);
    return 0;
}

} // namespace

std::vector<std::string> namesBelow(const std::string& root) {
    std::vector<std::string> names;
    collected = &names;
    ::nftw(root.c_str(), collect, 64, FTW_PHYS | FTW_MOUNT);
    collected = nullptr;
    return names;
}

} // namespace bench
