#include "provider/SearchVisitor.h"

#include "fs/FsProvider.h"
#include "provider/PreparedQuery.h"
#include "provider/ProgressReporter.h"
#include "provider/RecordMatcher.h"

namespace fsscan {

namespace {

std::shared_ptr<const std::vector<std::string>> rootPaths(const ScanScope& scope) {
    auto paths = std::make_shared<std::vector<std::string>>();
    for (const ScanRoot& root : scope.roots())
        paths->push_back(root.path);
    return paths;
}

} // namespace

SearchVisitor::SearchVisitor(const CompiledQuery& query, const ScanScope& scope, bool statMatches,
                             FsLinkSelection links, unsigned threads)
    : m_Query(query), m_Scope(scope), m_StatMatches(statMatches), m_Links(links),
      m_Found(threads == 0 ? 1 : threads, RecordStore(threads, rootPaths(scope))) {}

void SearchVisitor::visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                               size_t count) {
    if (m_Scope.hidesFilesOf(directory.path))
        return;
    RecordStore& found = m_Found[worker];
    const NameTest& names = m_Query.names;
    for (size_t i = 0; i < count; ++i) {
        const WalkEntry& entry = entries[i];
        if (m_Links != FsLinkSelection::All &&
            (entry.type == EntryType::SymbolicLink) != (m_Links == FsLinkSelection::Links))
            continue;
        if (!names.matches(entry.name))
            continue;
        if (m_StatMatches || entry.fields != nullptr) {
            matchRecord(m_Query, directory.fd, directory.path, entry.name, entry.fields, found);
        } else {
            matchUnstated(m_Query, directory.path, directory.root, entry.name, entry.type, found);
        }
    }
}

bool SearchVisitor::enterDirectory(unsigned, const WalkDirectory&, std::string_view path, std::string_view,
                                   uint64_t&) {
    return !m_Scope.prunes(path);
}

bool SearchVisitor::crossMount(const Mount& mount, uint32_t root) {
    return m_Scope.enters(mount, m_Scope.roots()[root].reach);
}

void SearchVisitor::moveTo(FsResultSetWriter& writer) {
    for (RecordStore& found : m_Found)
        writer.writeRecords(std::move(found));
}

int answerByWalking(const PreparedQuery& query, unsigned threads, const Deadline& deadline,
                    FsResultSetWriter& writer) {
    SearchVisitor visitor(query.compiled, query.scope, query.statMatches, query.links, threads);
    WalkCounters counters;
    WalkOutcome outcome;
    {
        ProgressReporter progress(counters);
        outcome = walk(query.walkRoots(), visitor, query.walkOptions(threads, deadline, &counters));
    }
    if (outcome == WalkOutcome::TimedOut)
        return FS_QUERY_TIMED_OUT;
    if (outcome == WalkOutcome::Failed)
        return FS_QUERY_FAILED;
    visitor.moveTo(writer);
    return FS_QUERY_OK;
}

} // namespace fsscan
