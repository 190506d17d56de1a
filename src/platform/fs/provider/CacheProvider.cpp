#include "provider/CacheProvider.h"

#include "provider/IndexAnswer.h"
#include "provider/IndexBuild.h"
#include "provider/SearchVisitor.h"

namespace fsscan {

namespace {

bool youngEnough(const Index& index, int maxDataAge) {
    return maxDataAge > 0 && index.ageMilliseconds() < int64_t{maxDataAge} * 1000;
}

} // namespace

std::shared_ptr<const Index> CacheProvider::loadShared(const PreparedQuery&, int, const Deadline&) {
    return nullptr;
}

void CacheProvider::storeShared(const Index&, const Deadline&) {}

std::shared_ptr<const Index> CacheProvider::findInMemory(const PreparedQuery& query, int maxDataAge) {
    for (const std::shared_ptr<const Index>& index : m_Indexes)
        if (youngEnough(*index, maxDataAge) && index->key().covers(query.scope))
            return index;
    return nullptr;
}

// Most recently used first; an index of the same key replaces the older one.
void CacheProvider::keep(std::shared_ptr<const Index> index) {
    const std::string key = index->key().text();
    for (auto it = m_Indexes.begin(); it != m_Indexes.end();)
        it = (*it == index || (*it)->key().text() == key) ? m_Indexes.erase(it) : it + 1;
    m_Indexes.insert(m_Indexes.begin(), std::move(index));
    if (m_Indexes.size() > kMaxIndexes)
        m_Indexes.pop_back();
}

int CacheProvider::runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                            int maxQueryTime) {
    PreparedQuery prepared;
    if (writer == nullptr || !prepared.start(query, maxDataAge, maxQueryTime, m_Settings))
        return FS_QUERY_FAILED;

    // Every phase below looks at the deadline as it goes; what a phase cut short holds is
    // released on the way out.
    const Deadline& deadline = prepared.deadline;
    std::shared_ptr<const Index> index = findInMemory(prepared, maxDataAge);
    if (!index && maxDataAge > 0) {
        index = loadShared(prepared, maxDataAge, deadline);
        if (deadline.passed())
            return FS_QUERY_TIMED_OUT;
        if (index && !youngEnough(*index, maxDataAge))
            index.reset();
    }
    if (!index) {
        IndexBuildResult built = buildIndex(prepared, m_Settings.threads, deadline);
        if (built.outcome != WalkOutcome::Completed)
            return built.outcome == WalkOutcome::TimedOut ? FS_QUERY_TIMED_OUT : FS_QUERY_FAILED;
        index = std::move(built.index);
        keep(index);
        storeShared(*index, deadline);
        if (deadline.passed())
            return FS_QUERY_TIMED_OUT;
    }
    keep(index);

    std::vector<RecordStore> found;
    switch (answerFromIndex(*index, prepared, deadline, m_Settings.threads, found)) {
    case IndexAnswer::TimedOut:
        return FS_QUERY_TIMED_OUT;
    case IndexAnswer::WalkIsCheaper:
        return answerByWalking(prepared, m_Settings.threads, deadline, *writer);
    case IndexAnswer::Answered:
        break;
    }
    for (RecordStore& part : found)
        writer->writeRecords(std::move(part));
    return FS_QUERY_OK;
}

} // namespace fsscan
