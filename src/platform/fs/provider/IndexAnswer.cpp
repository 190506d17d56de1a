#include "provider/IndexAnswer.h"

#include "ParallelSlices.h"
#include "base/NoLinkOpen.h"
#include "base/UniqueFd.h"
#include "provider/RecordMatcher.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <memory>

namespace fsscan {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
constexpr size_t kCandidatesPerThread = 256;
// Below this many stats they are cheap whatever the index holds.
constexpr size_t kStatsForAWalk = 4096;
// Candidates handled between two looks at the clock.
constexpr size_t kCandidatesPerClockCheck = 64;

enum class SliceOutcome { Done, TimedOut, Overspent };

// The innermost of `roots` that holds `directory`; roots.size() when none does.
size_t innermostRoot(const std::vector<ScanRoot>& roots, std::string_view directory) {
    size_t best = roots.size();
    for (size_t r = 0; r < roots.size(); ++r) {
        const std::string& root = roots[r].path;
        const bool inside = roots[r].recursive ? directory.substr(0, root.size()) == root : directory == root;
        if (inside && (best == roots.size() || root.size() > roots[best].path.size()))
            best = r;
    }
    return best;
}

std::shared_ptr<const std::vector<std::string>> pathsOf(const std::vector<ScanRoot>& roots) {
    auto paths = std::make_shared<std::vector<std::string>>();
    for (const ScanRoot& root : roots)
        paths->push_back(root.path);
    return paths;
}

// The matches of a search, each name zero-terminated for the stat that may follow. Each
// directory remembers the root of the index it lies in: it is opened from there, without
// following a link, so a directory replaced by a link since the index was built yields nothing.
class Candidates : public IndexMatchSink {
public:
    explicit Candidates(const std::vector<ScanRoot>& roots) : m_Roots(roots) {}

    void onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) override {
        if (m_Directories.empty() || m_Directories.back().path != directory)
            m_Directories.push_back(Directory{std::string(directory), innermostRoot(m_Roots, directory),
                                              facts.stamp != nullptr ? *facts.stamp : DirectoryStamp{}});
        m_List.push_back(Candidate{static_cast<uint32_t>(m_Directories.size() - 1),
                                   static_cast<uint32_t>(name.size()), facts.type, m_Names.size()});
        m_Names.append(name).push_back('\0');
        if (!m_Directories.back().stamp.known())
            ++m_Unstamped;
    }

    size_t size() const { return m_List.size(); }
    // Candidates whose directory has no stamp: each needs a stat.
    size_t unstamped() const { return m_Unstamped; }

    // The roots opened as the walk opens them; a root that cannot be opened stays closed and
    // its candidates yield nothing.
    std::vector<base::UniqueFd> openRoots() const {
        std::vector<base::UniqueFd> fds;
        for (const ScanRoot& root : m_Roots)
            fds.emplace_back(::open(root.path.c_str(), kDirectoryFlags));
        return fds;
    }

    // Candidates [begin, end) into `out`, opening each directory once. A stat counts against
    // `stats`; the slice gives up once they pass `statBudget` (when it is not zero).
    SliceOutcome answer(const CompiledQuery& query, const std::vector<base::UniqueFd>& roots, size_t begin,
                        size_t end, const Deadline& deadline, std::atomic<size_t>& stats, size_t statBudget,
                        RecordStore& out) const {
        const bool readsStatus = query.filter.readsStatus();
        std::vector<std::unique_ptr<base::NoLinkDirectories>> below;
        for (const base::UniqueFd& root : roots)
            below.push_back(root ? std::make_unique<base::NoLinkDirectories>(root.get()) : nullptr);
        uint32_t open = UINT32_MAX;
        int fd = -1;
        bool asIndexed = false; // the directory holds the entries the index knows
        for (size_t i = begin; i < end; ++i) {
            if ((i - begin) % kCandidatesPerClockCheck == 0 && deadline.passed())
                return SliceOutcome::TimedOut;
            const Candidate& candidate = m_List[i];
            const Directory& directory = m_Directories[candidate.directory];
            if (candidate.directory != open) {
                open = candidate.directory;
                fd = openDirectory(directory, below);
                DirectoryStamp now;
                asIndexed = !readsStatus && fd >= 0 && directory.stamp.known() &&
                            stampOpenDirectory(fd, now) && directory.stamp.sameAs(now);
            }
            const std::string_view name(m_Names.data() + candidate.nameOffset, candidate.nameLength);
            if (asIndexed) {
                matchUnstated(query, directory.path, static_cast<uint32_t>(directory.root), name,
                              candidate.type, out);
                continue;
            }
            if (fd < 0)
                continue;
            if (statBudget != 0 && stats.fetch_add(1, std::memory_order_relaxed) >= statBudget)
                return SliceOutcome::Overspent;
            FsRecordFields fields;
            EntryType type = EntryType::Unknown;
            // Reported as the entry is now: what became a directory is no record.
            if (!statEntry(fd, name.data(), fields, type) || type == EntryType::Directory)
                continue;
            matchRecord(query, fd, directory.path, name, &fields, out);
        }
        return SliceOutcome::Done;
    }

private:
    struct Directory {
        std::string path;
        size_t root; // into m_Roots; m_Roots.size() when none holds it
        DirectoryStamp stamp;
    };
    struct Candidate {
        uint32_t directory;
        uint32_t nameLength;
        EntryType type;
        size_t nameOffset;
    };

    // A descriptor owned by `below`, valid until its next open; -1 when the directory cannot be
    // reached.
    int openDirectory(const Directory& directory,
                      const std::vector<std::unique_ptr<base::NoLinkDirectories>>& below) const {
        if (directory.root >= below.size() || !below[directory.root])
            return -1;
        return below[directory.root]->open(
            std::string_view(directory.path).substr(m_Roots[directory.root].path.size()));
    }

    const std::vector<ScanRoot>& m_Roots;
    std::vector<Directory> m_Directories;
    std::string m_Names;
    std::vector<Candidate> m_List;
    size_t m_Unstamped = 0;
};

// For an index that holds what is there now and a filter that reads no field: each match goes
// straight into a store as it is found, its fields left to the reader. A search in parts fills
// one store per part, on the part's thread.
class CurrentMatches : public IndexMatchSink {
public:
    CurrentMatches(const std::vector<ScanRoot>& roots, const CompiledQuery& query, unsigned threads,
                   std::vector<RecordStore>& out)
        : m_Roots(roots), m_Query(query), m_Threads(threads), m_RootPaths(pathsOf(roots)), m_Out(out) {
        m_Out.emplace_back(m_Threads, m_RootPaths);
    }

    std::vector<IndexMatchSink*> splitInto(size_t count) override {
        m_Out.assign(count, RecordStore(m_Threads, m_RootPaths));
        m_Parts.clear();
        std::vector<IndexMatchSink*> parts;
        for (size_t i = 0; i < count; ++i) {
            m_Parts.push_back(std::make_unique<Part>(*this, m_Out[i]));
            parts.push_back(m_Parts.back().get());
        }
        return parts;
    }

    // Names are mostly short: a guess that spares most of the copies of growing.
    void expectMatches(size_t matches) override { m_Out.back().reserve(matches, matches * 16); }

    void onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) override {
        m_Whole.add(*this, m_Out.back(), directory, name, facts);
    }

private:
    // The directory last seen and the root it lies under.
    struct Position {
        std::string directory;
        size_t root = SIZE_MAX;

        void add(const CurrentMatches& owner, RecordStore& store, std::string_view atDirectory,
                 std::string_view name, const IndexMatchFacts& facts) {
            if (root == SIZE_MAX || atDirectory != directory) {
                directory.assign(atDirectory);
                root = innermostRoot(owner.m_Roots, atDirectory);
            }
            if (root < owner.m_Roots.size())
                matchUnstated(owner.m_Query, directory, static_cast<uint32_t>(root), name, facts.type, store);
        }
    };
    class Part : public IndexMatchSink {
    public:
        Part(const CurrentMatches& owner, RecordStore& store) : m_Owner(owner), m_Store(store) {}
        void expectMatches(size_t matches) override { m_Store.reserve(matches, matches * 16); }
        void onMatch(std::string_view directory, std::string_view name,
                     const IndexMatchFacts& facts) override {
            m_Position.add(m_Owner, m_Store, directory, name, facts);
        }

    private:
        const CurrentMatches& m_Owner;
        RecordStore& m_Store;
        Position m_Position;
    };

    const std::vector<ScanRoot>& m_Roots;
    const CompiledQuery& m_Query;
    const unsigned m_Threads;
    const std::shared_ptr<const std::vector<std::string>> m_RootPaths;
    std::vector<RecordStore>& m_Out;
    std::vector<std::unique_ptr<Part>> m_Parts;
    Position m_Whole;
};

} // namespace

IndexAnswer answerFromIndex(const std::vector<ScanRoot>& indexRoots, size_t indexFiles,
                            const CandidateSearch& search, IndexTrust trust, const PreparedQuery& query,
                            const Deadline& deadline, unsigned threads, std::vector<RecordStore>& out) {
    out.clear();
    const bool readsStatus = query.compiled.filter.readsStatus();
    if (trust == IndexTrust::Current && !readsStatus) {
        CurrentMatches matches(indexRoots, query.compiled, threads, out);
        if (search(matches))
            return IndexAnswer::Answered;
        out.clear();
        return IndexAnswer::TimedOut;
    }
    Candidates candidates(indexRoots);
    if (!search(candidates))
        return IndexAnswer::TimedOut;
    // A walk stats the matches of a filter that reads a field as well, and reads no directory
    // less; for any other query a stat costs several times the directory entry a walk reads.
    size_t statBudget = 0;
    if (!readsStatus) {
        statBudget = std::max(kStatsForAWalk, indexFiles / 4);
        if (candidates.unstamped() >= statBudget)
            return IndexAnswer::WalkIsCheaper;
    }
    const std::vector<base::UniqueFd> roots = candidates.openRoots();
    const size_t count = candidates.size();
    const size_t slices = std::max<size_t>(1, std::min<size_t>(threads, count / kCandidatesPerThread));
    out.assign(slices, RecordStore(threads, pathsOf(indexRoots)));
    std::atomic<size_t> stats{0};
    std::atomic<bool> timedOut{false}, overspent{false};
    runSlices(slices, [&](size_t slice) {
        switch (candidates.answer(query.compiled, roots, count * slice / slices, count * (slice + 1) / slices,
                                  deadline, stats, statBudget, out[slice])) {
        case SliceOutcome::TimedOut:
            timedOut.store(true, std::memory_order_relaxed);
            break;
        case SliceOutcome::Overspent:
            overspent.store(true, std::memory_order_relaxed);
            break;
        case SliceOutcome::Done:
            break;
        }
    });
    if (!timedOut.load() && !overspent.load())
        return IndexAnswer::Answered;
    out.clear();
    return timedOut.load() ? IndexAnswer::TimedOut : IndexAnswer::WalkIsCheaper;
}

} // namespace fsscan
