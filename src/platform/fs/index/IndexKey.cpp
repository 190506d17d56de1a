/*
 * Decides whether an index can answer a query, and turns its key into text and back. One covers()
 * tests a key against a scope in the running process, the other against a second key; both ask
 * that the index left out no more than the query does and that each wanted root lies in one of its
 * roots. text() and parse() mirror each other, with every path preceded by its length, so the
 * order of fields must change in both together.
 */
#include "index/IndexKey.h"

#include "mount/MountNamespace.h"

#include <cstdlib>

namespace fsscan {

namespace {

// Compares bytes, not path components: "/lib" is a prefix of "/lib64", while "/lib/" is not.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// "<length>:<bytes>\n": a text of any bytes, newlines included.
void appendCounted(std::string& out, const std::string& text) {
    // "/usr/" becomes "5:/usr/" and a newline. The length counts bytes.
    out.append(std::to_string(text.size())).push_back(':');
    out.append(text).push_back('\n');
}

// A cursor over the text that never moves past its end. word() moves only on a match, so parse can
// try one word after another; counted() may fail partway, after which the reader is of no further
// use.
class KeyReader {
public:
    explicit KeyReader(std::string_view text) : m_Text(text) {}

    bool atEnd() const { return m_At == m_Text.size(); }
    bool word(std::string_view expected) {
        if (m_Text.substr(m_At, expected.size()) != expected)
            return false;
        m_At += expected.size();
        return true;
    }
    bool counted(std::string& out) {
        size_t length = 0;
        size_t digits = 0;
        // At most 12 digits are read, so the length cannot overflow a 64-bit size_t; a 13th digit
        // fails the test for the colon.
        while (m_At < m_Text.size() && m_Text[m_At] >= '0' && m_Text[m_At] <= '9' && digits < 12) {
            length = length * 10 + static_cast<size_t>(m_Text[m_At++] - '0');
            ++digits;
        }
        // The colon is consumed before the length is compared, so the comparison is with the bytes
        // that really follow it.
        if (digits == 0 || !word(":") || length > m_Text.size() - m_At)
            return false;
        out.assign(m_Text.substr(m_At, length));
        m_At += length;
        return word("\n");
    }

private:
    std::string_view m_Text;
    size_t m_At = 0;
};

// The same roots in another order count as different.
bool sameRoots(const std::vector<ScanRoot>& ours, const std::vector<ScanRoot>& theirs) {
    if (ours.size() != theirs.size())
        return false;
    for (size_t i = 0; i < ours.size(); ++i)
        if (ours[i].path != theirs[i].path || ours[i].realPath != theirs[i].realPath ||
            ours[i].recursive != theirs[i].recursive || ours[i].reach != theirs[i].reach)
            return false;
    return true;
}

} // namespace

IndexKey IndexKey::of(const ScanScope& scope) {
    IndexKey key;
    key.roots = scope.roots();
    key.pruned = scope.prunedPaths();
    key.fileSystems = scope.fileSystemKey();
    key.mountNamespace = mountNamespaceIdentity();
    return key;
}

bool IndexKey::shareable() const { return isSharedNamespaceIdentity(mountNamespace); }

bool IndexKey::covers(const ScanScope& scope) const {
    if (scope.fileSystemKey() != fileSystems || mountNamespace != mountNamespaceIdentity())
        return false;
    // The scope must prune whatever the index left out, or entries would be missing from the
    // answer. It may prune more.
    for (const std::string& path : pruned)
        if (!scope.prunesPathOrParent(path))
            return false;
    for (const ScanRoot& wanted : scope.roots()) {
        bool found = false;
        for (const ScanRoot& root : roots) {
            if (root.reach != wanted.reach)
                continue;
            // Below an index root the index holds real directories only: a wanted root that
            // passes a link there is not in it.
            const bool inside = root.recursive && startsWith(wanted.path, root.path) &&
                                wanted.realPath == root.realPath + wanted.path.substr(root.path.size());
            // For a root "/lib/" that really is "/usr/lib/", a wanted "/lib/x/" is inside if its
            // real path is "/usr/lib/x/", but not if it is "/opt/x/". The second case lets a root
            // that is not recursive serve the identical wanted root, if that is not recursive
            // either.
            if (inside ||
                (root.path == wanted.path && root.realPath == wanted.realPath && !wanted.recursive)) {
                found = true;
                break;
            }
        }
        if (!found)
            return false;
    }
    // What an index walked from other roots holds below a bind mount proves nothing of this scope.
    return sameRoots(roots, scope.roots()) || !scope.reachesBindMount();
}

// Compares the two keys alone and does not ask which namespace the process is in.
bool IndexKey::covers(const IndexKey& other) const {
    if (other.fileSystems != fileSystems || other.mountNamespace != mountNamespace)
        return false;
    for (const std::string& path : pruned) {
        bool prunedThere = false;
        // A path pruned here must lie at or below one pruned there: "/a/b/" here is matched by
        // "/a/" there, but not the other way round.
        for (const std::string& theirs : other.pruned)
            prunedThere = prunedThere || startsWith(path, theirs);
        if (!prunedThere)
            return false;
    }
    for (const ScanRoot& wanted : other.roots) {
        bool found = false;
        for (const ScanRoot& root : roots)
            if (root.reach == wanted.reach && ((root.recursive && startsWith(wanted.path, root.path)) ||
                                               (root.path == wanted.path && !wanted.recursive))) {
                found = true;
                break;
            }
        if (!found)
            return false;
    }
    return true;
}

// A recursive, local root "/usr/" starts with "root+ local 5:/usr/". Roots and pruned paths keep
// their order, so the same entries in another order give another text.
std::string IndexKey::text() const {
    std::string out;
    for (const ScanRoot& root : roots) {
        out += root.recursive ? "root+ " : "root ";
        out += root.reach == RootReach::LocalOnly ? "local " : "all ";
        appendCounted(out, root.path);
        appendCounted(out, root.realPath);
    }
    for (const std::string& path : pruned) {
        out += "prune ";
        appendCounted(out, path);
    }
    out += "fs ";
    appendCounted(out, fileSystems);
    out += "ns ";
    appendCounted(out, mountNamespace);
    return out;
}

// Accepts just the sequence text() writes: roots, pruned paths, then one "fs" and one "ns". No
// roots at all is accepted here; loadIndexFile compares their number with the header's.
std::optional<IndexKey> IndexKey::parse(std::string_view text) {
    KeyReader reader(text);
    IndexKey key;
    while (true) {
        ScanRoot root;
        if (reader.word("root+ "))
            root.recursive = true;
        else if (reader.word("root "))
            root.recursive = false;
        else
            break;
        // For "all " the reach keeps the default of ScanRoot, so the round trip depends on that
        // default.
        if (reader.word("local "))
            root.reach = RootReach::LocalOnly;
        else if (!reader.word("all "))
            return std::nullopt;
        if (!reader.counted(root.path) || !reader.counted(root.realPath))
            return std::nullopt;
        key.roots.push_back(std::move(root));
    }
    while (reader.word("prune ")) {
        key.pruned.emplace_back();
        if (!reader.counted(key.pruned.back()))
            return std::nullopt;
    }
    // Bytes left after the last field make the whole text invalid.
    if (!reader.word("fs ") || !reader.counted(key.fileSystems) || !reader.word("ns ") ||
        !reader.counted(key.mountNamespace) || !reader.atEnd())
        return std::nullopt;
    return key;
}

} // namespace fsscan
