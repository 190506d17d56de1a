#include "index/IndexKey.h"

namespace fsscan {

namespace {

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

IndexKey IndexKey::of(const ScanScope& scope) {
    IndexKey key;
    key.roots = scope.roots();
    key.pruned = scope.prunedPaths();
    key.fileSystems = scope.fileSystemKey();
    return key;
}

bool IndexKey::covers(const ScanScope& scope) const {
    if (scope.fileSystemKey() != fileSystems)
        return false;
    for (const std::string& path : pruned)
        if (!scope.prunesPathOrParent(path))
            return false;
    for (const ScanRoot& wanted : scope.roots()) {
        bool found = false;
        for (const ScanRoot& root : roots) {
            if (root.reach != wanted.reach)
                continue;
            if ((root.recursive && startsWith(wanted.path, root.path)) ||
                (root.path == wanted.path && !wanted.recursive)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    return true;
}

std::string IndexKey::text() const {
    std::string out;
    for (const ScanRoot& root : roots) {
        out += root.recursive ? "root+ " : "root ";
        out += root.reach == RootReach::LocalOnly ? "local " : "all ";
        out.append(root.path).push_back('\n');
    }
    for (const std::string& path : pruned)
        out.append("prune ").append(path).push_back('\n');
    return out + fileSystems;
}

} // namespace fsscan
