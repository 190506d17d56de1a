/*
 * Prepares a query once, then derives the roots and options of its walks from the result. Roots
 * and options need a successful prepare first, since they read the resolved scope and the mount
 * table.
 */
#include "prepared/PreparedQuery.h"

#include "mount/MountTableCache.h"
#include "prepared/QueryCompiler.h"

namespace fsscan {

bool PreparedQuery::start(const FsQuery& query, int maxDataAge, int maxQueryTime,
                          const ScannerSettings& settings) {
    traceReceivedQuery(query, maxDataAge, maxQueryTime);
    // The clock starts before compiling and reading the mounts, so that work counts against the
    // time limit.
    deadline = settings.deadline(maxQueryTime);
    return prepare(query);
}

bool PreparedQuery::prepare(const FsQuery& query) {
    // Compiled first, so a query that does not parse leaves the mounts and scope as they were.
    if (!compileQuery(query, compiled))
        return false;
    mounts = currentMountTable();
    scope = ScanScope::resolve(query, *mounts);
    const FsAnswerShape& shape = query.answerShape();
    statMatches = compiled.filter.readsStatus() || shape.fields == FsAnswerShape::Fields::Read;
    links = shape.links;
    firstOfEachDirectory = shape.texts == FsAnswerShape::Texts::Directories && shape.eachTextOnce;
    return true;
}

std::vector<WalkRoot> PreparedQuery::walkRoots() const {
    std::vector<WalkRoot> roots;
    for (const ScanRoot& root : scope.roots())
        roots.push_back(WalkRoot::of(root.path, root.realPath, root.recursive, 0));
    return roots;
}

WalkOptions PreparedQuery::walkOptions(unsigned threads, Deadline until, WalkCounters* counters) const {
    WalkOptions options;
    options.threads = threads;
    // A bare pointer into the table this query shares, so the query must outlive the walk.
    options.mounts = mounts->empty() ? nullptr : mounts.get();
    // Without a mount table every directory is identified, so none is walked twice.
    options.identifyEveryDirectory = scope.rootsMayOverlap() || mounts->empty();
    options.deadline = until;
    options.counters = counters;
    return options;
}

} // namespace fsscan
