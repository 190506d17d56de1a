// Which mount namespace this process sees the file system through. A path names different
// directories in different namespaces (a private /tmp, a container's root), so what was walked in
// one namespace proves nothing in another.
#pragma once

#include <string>

namespace fsscan {

// "mnt <device>:<inode>" of /proc/self/ns/mnt, looked up on every call (the process may have
// moved since). Where that cannot be read, a text that no other process has: "process ..." with
// a random part, the same for this process's life and new in a child of fork.
std::string mountNamespaceIdentity();

// False for the stand-in of a namespace that could not be read: only its own process can trust
// what it was given for.
bool isSharedNamespaceIdentity(const std::string& identity);

} // namespace fsscan
