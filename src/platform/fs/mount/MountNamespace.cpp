#include "mount/MountNamespace.h"

#include <chrono>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace fsscan {

namespace {

const char kKnownPrefix[] = "mnt ";

// Drawn again in a child of fork, which may move to another namespace without its parent.
std::string processIdentity() {
    static std::mutex mutex;
    static pid_t drawnFor = 0;
    static std::string identity;
    std::lock_guard<std::mutex> guard(mutex);
    const pid_t pid = ::getpid();
    if (pid != drawnFor) {
        uint64_t random = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        try {
            std::random_device device;
            random ^= (uint64_t{device()} << 32) ^ device();
        } catch (const std::exception&) {
            // The clock alone still tells this process from those before it with the same pid.
        }
        identity = "process " + std::to_string(pid) + ":" + std::to_string(random);
        drawnFor = pid;
    }
    return identity;
}

} // namespace

std::string mountNamespaceIdentity() {
    struct stat status {};
    if (::stat("/proc/self/ns/mnt", &status) != 0)
        return processIdentity();
    return kKnownPrefix + std::to_string(static_cast<uint64_t>(status.st_dev)) + ":" +
           std::to_string(static_cast<uint64_t>(status.st_ino));
}

bool isSharedNamespaceIdentity(const std::string& identity) {
    return identity.compare(0, sizeof kKnownPrefix - 1, kKnownPrefix) == 0;
}

} // namespace fsscan
