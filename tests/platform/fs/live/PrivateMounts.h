// Tests of the live index mount file systems of their own: once per process, a private mount
// namespace, or the reason there is none.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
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

// A tmpfs mounted on `point` (inside the private namespace) until the object goes; mount them in
// the order their objects are made, so that they are detached in reverse.
class MountedTmpfs {
public:
    MountedTmpfs(const std::string& point, const char* options)
        : m_Point(point), m_Mounted(::mount("tmpfs", point.c_str(), "tmpfs", 0, options) == 0) {
        char real[PATH_MAX];
        if (m_Mounted && ::realpath(point.c_str(), real) != nullptr)
            m_RealPath = std::string(real) + "/";
    }
    ~MountedTmpfs() {
        if (m_Mounted)
            ::umount2(m_Point.c_str(), MNT_DETACH);
    }
    MountedTmpfs(const MountedTmpfs&) = delete;
    MountedTmpfs& operator=(const MountedTmpfs&) = delete;

    bool mounted() const { return m_Mounted && !m_RealPath.empty(); }
    // The mount point's real path, ending with "/".
    const std::string& realPath() const { return m_RealPath; }

private:
    std::string m_Point;
    bool m_Mounted;
    std::string m_RealPath;
};

} // namespace livetest
