/*
 * Collects the matches of one walk and hands them to the writer when the walk has completed. Each
 * worker uses only the store and the last-directory string at its own number, so no lock is taken
 * while matching. Names are tested first, and the costlier stat or filter step runs only for those
 * that pass.
 */
#include "provider/SearchVisitor.h"

#include "fs/FsProvider.h"
#include "prepared/PreparedQuery.h"
#include "prepared/ProgressReporter.h"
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

// Keeps references into `query`, which must outlive the visitor. m_TakenFrom takes its size from
// m_Found, so m_Found has to stay declared before it.
SearchVisitor::SearchVisitor(const PreparedQuery& query, unsigned threads,
                             std::shared_ptr<const std::vector<std::string>> walkRoots)
    : m_Query(query.compiled), m_Scope(query.scope), m_StatMatches(query.statMatches), m_Links(query.links),
      m_FirstOfEachDirectory(query.firstOfEachDirectory), m_OwnRoots(walkRoots == nullptr),
      m_Found(threads == 0 ? 1 : threads,
              RecordStore(threads, walkRoots ? walkRoots : rootPaths(query.scope))),
      m_TakenFrom(m_Found.size()) {}

void SearchVisitor::visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                               size_t count) {
    if (m_Scope.hidesFilesOf(directory.path))
        return;
    RecordStore& found = m_Found[worker];
    // A worker reads a directory to its end before the next, in batches.
    std::string& takenFrom = m_TakenFrom[worker];
    // Stops later batches of a directory that already gave its record: if the first batch took
    // one, the second returns here. The size test keeps the initially empty string from counting
    // as a directory.
    if (m_FirstOfEachDirectory && found.size() != 0 && takenFrom == directory.path)
        return;
    const NameTest& names = m_Query.names;
    for (size_t i = 0; i < count; ++i) {
        const WalkEntry& entry = entries[i];
        if (!linkSelectionTakes(m_Links, entry.type == EntryType::SymbolicLink))
            continue;
        if (!names.matches(entry.name))
            continue;
        // Growth of the store is the only sign of a taken record: matchRecord also returns true
        // when the filter refuses the entry, and matchUnstated returns nothing.
        const size_t before = found.size();
        if (m_StatMatches || entry.fields != nullptr) {
            matchRecord(m_Query, directory.fd, directory.path, entry.name, entry.fields, found);
        } else {
            matchUnstated(m_Query, directory.path, directory.root, entry.name, entry.type, found);
        }
        if (m_FirstOfEachDirectory && found.size() != before) {
            takenFrom.assign(directory.path);
            return;
        }
    }
}

bool SearchVisitor::enterDirectory(unsigned, const WalkDirectory&, std::string_view path, std::string_view,
                                   uint64_t&) {
    return !m_Scope.prunes(path);
}

bool SearchVisitor::crossMount(const Mount& mount, uint32_t root) {
    // `root` numbers the roots being walked, so it may index the scope's roots only when those are
    // the ones walked.
    return m_Scope.enters(mount, m_OwnRoots ? m_Scope.roots()[root].reach : RootReach::Everything);
}

// Empties the stores into the writer, so it is meant to be called once, after the workers are
// done.
void SearchVisitor::moveTo(FsResultSetWriter& writer) {
    for (RecordStore& found : m_Found)
        writer.writeRecords(std::move(found));
}

int answerByWalking(const PreparedQuery& query, unsigned threads, const Deadline& deadline,
                    FsResultSetWriter& writer) {
    SearchVisitor visitor(query, threads);
    WalkCounters counters;
    WalkOutcome outcome;
    {
        // The inner block ends the reporter as soon as the walk returns; the counters are declared
        // outside because it refers to them until then.
        ProgressReporter progress(counters);
        outcome = walk(query.walkRoots(), visitor, query.walkOptions(threads, deadline, &counters));
    }
    // Records found before the deadline are dropped with the visitor, so the writer gets no
    // partial answer.
    if (outcome == WalkOutcome::TimedOut)
        return FS_QUERY_TIMED_OUT;
    if (outcome == WalkOutcome::Failed)
        return FS_QUERY_FAILED;
    visitor.moveTo(writer);
    return FS_QUERY_OK;
}

} // namespace fsscan
