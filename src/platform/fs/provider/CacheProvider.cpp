#include "provider/CacheProvider.h"

#include "base/HugePages.h"
#include "prepared/IndexBuild.h"
#include "prepared/ProgressReporter.h"
#include "provider/SearchVisitor.h"
#include "result/RecordStore.h"

#include <algorithm>
#include <chrono>

namespace fsscan {

namespace {

// Most recently used first; an index of the same key replaces the older one.
template <typename T>
void keepFirst(std::vector<std::shared_ptr<T>>& list, std::shared_ptr<T> item, size_t most) {
    // Read before `item` is moved from. At most one entry is added per call, so one pop_back keeps
    // the limit. With a limit of 3, keeping B in A, B, C gives B, A, C; keeping D then gives D, B,
    // A.
    const std::string key = item->key().text();
    for (auto it = list.begin(); it != list.end();)
        it = (*it == item || (*it)->key().text() == key) ? list.erase(it) : it + 1;
    list.insert(list.begin(), std::move(item));
    if (list.size() > most)
        list.pop_back();
}

// Passes the records on, counting them.
class CountingWriter : public FsResultSetWriter {
public:
    explicit CountingWriter(FsResultSetWriter* inner) : m_Inner(inner) {}

    void write(const FsFileInfo& record) override {
        ++m_Records;
        m_Inner->write(record);
    }
    void writeBytes(std::string_view directory, std::string_view name,
                    const FsRecordFields& fields) override {
        ++m_Records;
        m_Inner->writeBytes(directory, name, fields);
    }
    void writeRecords(RecordStore&& records) override {
        m_Records += records.size();
        m_Inner->writeRecords(std::move(records));
    }
    size_t records() const { return m_Records; }

private:
    FsResultSetWriter* m_Inner;
    size_t m_Records = 0;
};

// The matches of an index outside some trees (sorted, none inside another).
class OutsideTrees : public IndexMatchSink {
public:
    OutsideTrees(IndexMatchSink& inner, const std::vector<std::string>& trees)
        : m_Inner(inner), m_Trees(trees) {}

    std::vector<IndexMatchSink*> splitInto(size_t count) override {
        const std::vector<IndexMatchSink*> inner = m_Inner.splitInto(count);
        std::vector<IndexMatchSink*> parts;
        for (IndexMatchSink* part : inner) {
            m_Parts.push_back(std::make_unique<OutsideTrees>(*part, m_Trees));
            parts.push_back(m_Parts.back().get());
        }
        return parts;
    }
    void expectMatches(size_t matches, size_t directories) override {
        m_Inner.expectMatches(matches, directories);
    }
    bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) override {
        // The tree that could hold the directory is the last one not after it.
        auto after =
            std::upper_bound(m_Trees.begin(), m_Trees.end(), directory,
                             [](std::string_view path, const std::string& tree) { return path < tree; });
        if (after != m_Trees.begin() && isInTree(directory, *(after - 1)))
            return false;
        return m_Inner.onMatch(directory, name, facts);
    }

private:
    IndexMatchSink& m_Inner;
    const std::vector<std::string>& m_Trees;
    std::vector<std::unique_ptr<OutsideTrees>> m_Parts;
};

} // namespace

std::shared_ptr<const Index> CacheProvider::loadShared(const PreparedQuery&, int, const Deadline&) {
    return nullptr;
}

void CacheProvider::storeShared(const Index&, const Deadline&) {}

// False means that runQuery() never takes a snapshot for storeShared().
bool CacheProvider::sharedOlderThan(const IndexKey&, int) { return false; }

std::shared_ptr<const Index> CacheProvider::findInMemory(const PreparedQuery& query, int maxDataAge) {
    for (const std::shared_ptr<const Index>& index : m_Indexes)
        if (youngerThan(index->builtAt(), maxDataAge) && index->covers(query.scope))
            return index;
    return nullptr;
}

std::shared_ptr<LiveIndex> CacheProvider::findLive(const PreparedQuery& query) {
    for (const std::shared_ptr<LiveIndex>& live : m_Live)
        if (live->key().covers(query.scope) && live->holdsRoots(query.scope))
            return live;
    return nullptr;
}

bool CacheProvider::indexesFirstQuery() const { return false; }

bool CacheProvider::askedBefore(const ScanScope& scope) const {
    return std::any_of(m_Asked.begin(), m_Asked.end(),
                       [&](const IndexKey& key) { return key.covers(scope); });
}

void CacheProvider::keepAsked(IndexKey key) {
    m_Asked.insert(m_Asked.begin(), std::move(key));
    if (m_Asked.size() > kMaxAsked)
        m_Asked.pop_back();
}

void CacheProvider::keep(std::shared_ptr<const Index> index) {
    keepFirst(m_Indexes, std::move(index), kMaxIndexes);
}

void CacheProvider::keep(std::shared_ptr<LiveIndex> live) { keepFirst(m_Live, std::move(live), kMaxIndexes); }

void CacheProvider::drop(const std::shared_ptr<LiveIndex>& live) {
    m_Live.erase(std::remove(m_Live.begin(), m_Live.end(), live), m_Live.end());
}

int CacheProvider::answer(const std::vector<ScanRoot>& indexRoots, size_t indexFiles,
                          const CandidateSearch& search, IndexTrust trust, const PreparedQuery& query,
                          FsResultSetWriter& writer) {
    // Results are gathered first and written only after a complete answer, so a search that times
    // out, or gives way to a walk, leaves no partial records in the writer.
    std::vector<RecordStore> found;
    switch (answerFromIndex(indexRoots, indexFiles, search, trust, query, query.deadline, m_Settings.threads,
                            found)) {
    case IndexAnswer::TimedOut:
        return FS_QUERY_TIMED_OUT;
    case IndexAnswer::WalkIsCheaper:
        return answerByWalking(query, m_Settings.threads, query.deadline, writer);
    case IndexAnswer::Answered:
        break;
    }
    for (RecordStore& part : found)
        writer.writeRecords(std::move(part));
    return FS_QUERY_OK;
}

// What a followed index holds outside the trees it cannot follow, and one walk of those trees,
// in the query's own scope. Where a walk of the trees might not read what a walk of the whole
// scope reads there (a root through a bind mount, roots that overlap, a root that only reaches
// local file systems, a tree larger than the query's roots, a tree a link now stands for), the
// scope is walked.
int CacheProvider::answerPartlyFollowed(LiveIndex& live, const PreparedQuery& prepared,
                                        std::vector<std::string> unfollowed, FsResultSetWriter& writer) {
    const unsigned threads = m_Settings.threads;
    const Deadline& deadline = prepared.deadline;
    bool walkable = !prepared.scope.reachesBindMount() && !prepared.scope.rootsMayOverlap();
    for (const ScanRoot& root : prepared.scope.roots())
        walkable = walkable && root.recursive && root.reach == RootReach::Everything;
    auto trees = std::make_shared<std::vector<std::string>>();
    std::vector<WalkRoot> walkRoots;
    for (std::string& tree : unfollowed) {
        if (prepared.scope.prunesPathOrParent(tree))
            continue;
        bool inside = false;
        for (const ScanRoot& root : prepared.scope.roots())
            inside = inside || isInTree(tree, root.path);
        // Walked as a root, a tree is opened through whatever its path holds now: one that a
        // link has replaced, the moment after its parent's change was read, is not walked so.
        const std::string real = live.realOf(tree);
        walkable = walkable && inside && realDirectory(tree) == real;
        walkRoots.push_back(WalkRoot::of(tree, real, true, 0));
        trees->push_back(std::move(tree));
    }
    if (!walkable)
        return answerByWalking(prepared, threads, deadline, writer);

    std::vector<RecordStore> found;
    const CandidateSearch outside = [&](IndexMatchSink& sink) {
        OutsideTrees filtered(sink, *trees);
        return live.search(prepared.compiled.names, prepared.scope, deadline, filtered, threads);
    };
    switch (answerFromIndex(live.key().roots, live.fileCount(), outside, IndexTrust::Current, prepared,
                            deadline, threads, found)) {
    case IndexAnswer::TimedOut:
        return FS_QUERY_TIMED_OUT;
    case IndexAnswer::WalkIsCheaper:
        return answerByWalking(prepared, threads, deadline, writer);
    case IndexAnswer::Answered:
        break;
    }
    SearchVisitor walked(prepared, threads, trees);
    WalkCounters counters;
    WalkOutcome outcome;
    {
        ProgressReporter progress(counters);
        outcome = walk(walkRoots, walked, prepared.walkOptions(threads, deadline, &counters));
    }
    if (outcome == WalkOutcome::TimedOut)
        return FS_QUERY_TIMED_OUT;
    if (outcome != WalkOutcome::Completed)
        return answerByWalking(prepared, threads, deadline, writer);
    for (RecordStore& records : found)
        writer.writeRecords(std::move(records));
    walked.moveTo(writer);
    return FS_QUERY_OK;
}

int CacheProvider::runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                            int maxQueryTime) {
    // A host that stays asks again: what a long or broad query freed on many threads, and the
    // answer before it that the host has freed since, are given back rather than kept by the
    // process. After a narrow one there is little to give, and the look would cost more than
    // the query.
    constexpr auto kWorthReleasing = std::chrono::milliseconds(50);
    constexpr size_t kRecordsWorthReleasing = 50000;
    const auto started = std::chrono::steady_clock::now();
    if (writer != nullptr)
        writer->expectShape(query.answerShape());
    CountingWriter counted(writer);
    const int code = answerQuery(writer != nullptr ? &counted : nullptr, query, maxDataAge, maxQueryTime);
    if (counted.records() >= kRecordsWorthReleasing ||
        std::chrono::steady_clock::now() - started >= kWorthReleasing)
        base::releaseFreedMemory();
    return code;
}

int CacheProvider::answerQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                               int maxQueryTime) {
    PreparedQuery prepared;
    if (writer == nullptr || !prepared.start(query, maxDataAge, maxQueryTime, m_Settings))
        return FS_QUERY_FAILED;

    // Every phase below looks at the deadline as it goes; what a phase cut short holds is
    // released on the way out.
    const Deadline& deadline = prepared.deadline;
    const unsigned threads = m_Settings.threads;
    auto searchOf = [&](const auto& index) -> CandidateSearch {
        return [&](IndexMatchSink& sink) {
            return index.search(prepared.compiled.names, prepared.scope, deadline, sink, threads);
        };
    };
    // A followed index answers as it is, once it is proven current; one that does not follow
    // answers as its walk left it, each candidate's directory checked against its stamp.
    auto answerFromLive = [&](const std::shared_ptr<LiveIndex>& live, IndexTrust trust) {
        keep(live);
        if (sharedOlderThan(live->key(), maxDataAge))
            storeShared(*live->snapshot(), deadline);
        if (deadline.passed())
            return FS_QUERY_TIMED_OUT;
        return answer(live->key().roots, live->fileCount(), searchOf(*live), trust, prepared, *writer);
    };
    if (maxDataAge > 0) {
        if (std::shared_ptr<LiveIndex> live = findLive(prepared)) {
            std::vector<std::string> unfollowed;
            switch (live->prove(prepared.scope, deadline, unfollowed)) {
            case LiveIndex::Proof::Current:
                return answerFromLive(live, IndexTrust::Current);
            case LiveIndex::Proof::Aged:
                if (youngerThan(live->currentAsOf(prepared.scope), maxDataAge))
                    return answerFromLive(live, IndexTrust::Stamped);
                drop(live);
                break;
            case LiveIndex::Proof::Walk:
                keep(live);
                return answerByWalking(prepared, threads, deadline, *writer);
            case LiveIndex::Proof::PartlyFollowed:
                keep(live);
                return answerPartlyFollowed(*live, prepared, std::move(unfollowed), *writer);
            case LiveIndex::Proof::Rebuild:
                drop(live);
                break;
            case LiveIndex::Proof::TimedOut:
                return FS_QUERY_TIMED_OUT;
            }
        }
        std::shared_ptr<const Index> index = findInMemory(prepared, maxDataAge);
        if (!index) {
            index = loadShared(prepared, maxDataAge, deadline);
            if (deadline.passed())
                return FS_QUERY_TIMED_OUT;
            if (index && !youngerThan(index->builtAt(), maxDataAge))
                index.reset();
        }
        if (index) {
            keep(index);
            return answer(index->key().roots, index->view().fileCount, searchOf(*index), IndexTrust::Stamped,
                          prepared, *writer);
        }
    }

    // No index answers it. A process asks once and ends, often: the first query of a scope is
    // answered by a walk alone, as cheap as one; a scope asked again (with a data age that an
    // index may answer) is indexed by the walk that answers it. A provider whose index is for
    // other processes indexes every walk.
    const bool asked = askedBefore(prepared.scope);
    if (!asked)
        keepAsked(IndexKey::of(prepared.scope));
    if (!indexesFirstQuery() && (maxDataAge <= 0 || !(asked || m_Settings.longLivedHost)))
        return answerByWalking(prepared, threads, deadline, *writer);
    SearchVisitor answering(prepared, threads);
    WalkOutcome outcome = WalkOutcome::Failed;
    std::shared_ptr<LiveIndex> live =
        LiveIndex::build(query, threads, deadline, m_Settings.follow, outcome, m_Settings.changeBatchLimit,
                         m_Settings.maxWatches, &answering);
    if (!live)
        return outcome == WalkOutcome::TimedOut ? FS_QUERY_TIMED_OUT : FS_QUERY_FAILED;
    keep(live);
    if (sharedOlderThan(live->key(), maxDataAge) && live->awaitIndexed())
        storeShared(*live->snapshot(), deadline);
    answering.moveTo(*writer);
    return FS_QUERY_OK;
}

} // namespace fsscan
