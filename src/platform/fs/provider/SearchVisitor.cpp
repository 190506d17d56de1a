#include "provider/SearchVisitor.h"

#include "provider/RecordMatcher.h"

namespace fsscan {

SearchVisitor::SearchVisitor(const CompiledQuery& query, const ScanScope& scope, unsigned threads)
    : m_Query(query), m_Scope(scope), m_Found(threads == 0 ? 1 : threads) {}

void SearchVisitor::visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                               size_t count) {
    if (m_Scope.hidesFilesOf(directory.path))
        return;
    RecordStore& found = m_Found[worker];
    const NameTest& names = m_Query.names;
    for (size_t i = 0; i < count; ++i)
        if (names.matches(entries[i].name))
            matchRecord(m_Query, directory.fd, directory.path, entries[i].name, entries[i].fields, found);
}

bool SearchVisitor::enterDirectory(unsigned, const WalkDirectory&, std::string_view path, std::string_view,
                                   uint64_t&) {
    return !m_Scope.prunes(path);
}

bool SearchVisitor::crossMount(const Mount& mount, uint32_t root) {
    return m_Scope.enters(mount, m_Scope.roots()[root].reach);
}

void SearchVisitor::writeTo(FsResultSetWriter& writer) const {
    for (const RecordStore& found : m_Found)
        found.writeTo(writer);
}

} // namespace fsscan
