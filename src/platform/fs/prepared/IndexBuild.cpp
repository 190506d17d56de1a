/*
 * Runs one walk over a query's scope to fill an index builder and, if asked, to answer a query
 * from the same walk. buildIndex is the whole path: note the time, stamp the roots, walk, then
 * finish the builder. walkIntoIndex is the walking step alone and leaves stamping and finishing to
 * its caller.
 */
#include "prepared/IndexBuild.h"

#include "prepared/ProgressReporter.h"

namespace fsscan {

namespace {

// Both visitors are of one scope, so the builder's decisions of what to walk are the answer's too.
class AnsweringBuilder : public WalkVisitor {
public:
    AnsweringBuilder(IndexBuilder& builder, WalkVisitor& answering)
        : m_Builder(builder), m_Answering(answering) {}

    void visitFiles(unsigned worker, const WalkDirectory& directory, const WalkEntry* entries,
                    size_t count) override {
        m_Builder.visitFiles(worker, directory, entries, count);
        m_Answering.visitFiles(worker, directory, entries, count);
    }
    // Only the builder decides on directories and mounts. The cookie it may set here is its own,
    // so skipDirectory hands it back to the builder alone.
    bool enterDirectory(unsigned worker, const WalkDirectory& parent, std::string_view path,
                        std::string_view name, uint64_t& cookie) override {
        return m_Builder.enterDirectory(worker, parent, path, name, cookie);
    }
    bool crossMount(const Mount& mount, uint32_t root) override { return m_Builder.crossMount(mount, root); }
    void skipDirectory(unsigned worker, uint64_t cookie) override { m_Builder.skipDirectory(worker, cookie); }

private:
    IndexBuilder& m_Builder;
    WalkVisitor& m_Answering;
};

} // namespace

WalkOutcome walkIntoIndex(const PreparedQuery& query, IndexBuilder& builder, WalkVisitor* answering,
                          unsigned threads, const Deadline& deadline) {
    WalkCounters counters;
    // Declared after the counters it is given, so it is destroyed before them; both last until the
    // walk returns.
    ProgressReporter progress(counters);
    const WalkOptions options = query.walkOptions(threads, deadline, &counters);
    if (answering == nullptr)
        return walk(builder.walkRoots(), builder, options);
    AnsweringBuilder both(builder, *answering);
    return walk(builder.walkRoots(), both, options);
}

IndexBuildResult buildIndex(const PreparedQuery& query, unsigned threads, const Deadline& deadline) {
    // Taken before the stamps and the walk, so a change made while walking is not older than the
    // time the index claims.
    const IndexTime started = IndexTime::now();
    IndexBuilder builder(query.scope, threads);
    builder.stampRoots();
    IndexBuildResult result;
    result.outcome = walkIntoIndex(query, builder, nullptr, threads, deadline);
    if (result.outcome == WalkOutcome::Completed)
        result.index = builder.finish(started, deadline);
    // A completed walk can still yield no index when finishing gets none done by the deadline;
    // reporting TimedOut keeps Completed tied to an index being set.
    if (result.outcome == WalkOutcome::Completed && !result.index)
        result.outcome = WalkOutcome::TimedOut;
    return result;
}

} // namespace fsscan
