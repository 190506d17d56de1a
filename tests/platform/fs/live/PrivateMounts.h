// Tests of the live index mount file systems of their own: once per process, a private mount
// namespace, or the reason there is none. Tests that compare two namespaces run one side in a
// child of fork instead.
#pragma once

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs `work` in a child of fork that has a mount namespace of its own, with its mounts private,
// and answers the text `work` returned; a child that could not get the namespace, or that did
// not end well, answers why. `work` must not use the test's assertions: they would be the child's.
inline std::string inPrivateNamespace(const std::function<std::string()>& work) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::string("no pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        std::string text;
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            text = std::string("no private mount namespace: ") + std::strerror(errno);
        else
            text = work();
        for (size_t at = 0; at < text.size();) {
            const ssize_t written = ::write(pipeEnds[1], text.data() + at, text.size() - at);
            if (written <= 0)
                break;
            at += static_cast<size_t>(written);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += "\n(the child did not end well)";
    return text;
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
