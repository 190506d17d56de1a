// Tests of the live index mount file systems of their own: once per process, a private mount
// namespace, or the reason there is none.
#pragma once

#include <cerrno>
#include <cstring>
#include <sched.h>
#include <string>
#include <sys/mount.h>

namespace livetest {

inline const std::string& privateNamespaceProblem() {
    static const std::string problem = [] {
        if (::unshare(CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return std::string("cannot make the mounts private: ") + std::strerror(errno);
        return std::string();
    }();
    return problem;
}

} // namespace livetest
