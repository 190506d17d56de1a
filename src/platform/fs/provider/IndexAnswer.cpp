#include "provider/IndexAnswer.h"

#include "ParallelSlices.h"
#include "base/NoLinkOpen.h"
#include "base/UniqueFd.h"
#include "index/PackedRecords.h"
#include "provider/RecordMatcher.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fsscan {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
// Below this many kept matches per thread, more threads cost more than they save.
constexpr size_t kKeptPerThread = 256;
// Below this many stats they are cheap whatever the index holds.
constexpr size_t kStatsForAWalk = 4096;
// Matches taken between two looks at the clock.
constexpr size_t kMatchesPerClockCheck = 64;
// Names are mostly short, and paths some names long: guesses that spare most of the copies of a
// growing store.
constexpr size_t kNameBytesGuess = 16;
constexpr size_t kPathBytesGuess = 64;

// What the threads of one answer have learnt of the index's directories. A directory is Same
// when its stamp is unchanged and so is every directory above it up to its root: an unchanged
// directory holds the entries the index knows, so each name on the way leads to the directory
// the index knows under it and never to a link, and one stat of the whole path from the root
// reaches the directory the index names. Below a changed directory nothing is proven this way.
class StampChecks {
public:
    enum Status : uint8_t { Unknown, Same, Changed, Unproven };

    explicit StampChecks(const IndexView& view)
        : m_View(view), m_Status(std::make_unique<std::atomic<uint8_t>[]>(view.directoryCount)) {}

    const IndexView& view() const { return m_View; }

    // Directory `directory` of the index, at `relative` ("" or ending with "/") below the root
    // open as `rootFd`. Threads may check the same directory at once; both find the same.
    Status check(uint32_t directory, int rootFd, std::string_view relative, std::string& scratch) {
        struct Step {
            uint32_t directory;
            size_t length; // of its path in `relative`
        };
        thread_local std::vector<Step> unknown;
        unknown.clear();
        Status above = Unproven;
        for (size_t length = relative.size();;) {
            const auto status = static_cast<Status>(m_Status[directory].load(std::memory_order_relaxed));
            if (status != Unknown) {
                above = status;
                break;
            }
            unknown.push_back(Step{directory, length});
            if (length == 0)
                break;
            const size_t slash = relative.rfind('/', length - 2);
            length = slash == std::string_view::npos ? 0 : slash + 1;
            directory = directoryAt(m_View, directory).parent;
            if (directory == kNoEntry)
                break; // the index's tree ends above the root
        }
        for (size_t i = unknown.size(); i-- > 0;) {
            const Step& step = unknown[i];
            DirectoryStamp now;
            bool reached = false;
            if (step.length == 0) {
                reached = stampOpenDirectory(rootFd, now);
            } else if (above == Same) {
                scratch.assign(relative.substr(0, step.length - 1));
                reached = stampDirectoryEntry(rootFd, scratch.c_str(), now);
            } else {
                m_Status[step.directory].store(Unproven, std::memory_order_relaxed);
                above = Unproven;
                continue;
            }
            above = reached && directoryAt(m_View, step.directory).stamp.sameAs(now) ? Same : Changed;
            m_Status[step.directory].store(above, std::memory_order_relaxed);
        }
        return above;
    }

private:
    const IndexView& m_View;
    std::unique_ptr<std::atomic<uint8_t>[]> m_Status;
};

// What the parts of one answer share.
struct AnswerContext {
    AnswerContext(const std::vector<ScanRoot>& indexRoots, const PreparedQuery& prepared,
                  IndexTrust indexTrust, const Deadline& queryDeadline, unsigned threadCount, size_t budget)
        : roots(indexRoots), query(prepared.compiled), links(prepared.links),
          firstOfEachDirectory(prepared.firstOfEachDirectory), trust(indexTrust),
          statMatches(prepared.statMatches), deadline(queryDeadline), threads(threadCount),
          statBudget(budget) {
        auto paths = std::make_shared<std::vector<std::string>>();
        for (const ScanRoot& root : roots) {
            rootFds.emplace_back(::open(root.path.c_str(), kDirectoryFlags));
            paths->push_back(root.path);
        }
        rootPaths = std::move(paths);
    }

    // The caller takes records of this type.
    bool takes(EntryType type) const { return linkSelectionTakes(links, type == EntryType::SymbolicLink); }

    bool stopped() const {
        return timedOut.load(std::memory_order_relaxed) || overspent.load(std::memory_order_relaxed);
    }

    // The checks of `view`, made on first need; null for any other view than the first asked for.
    StampChecks* checksOf(const IndexView& view) {
        const std::lock_guard<std::mutex> lock(checksMutex);
        if (!checks)
            checks = std::make_unique<StampChecks>(view);
        return &checks->view() == &view ? checks.get() : nullptr;
    }

    const std::vector<ScanRoot>& roots;
    std::vector<base::UniqueFd> rootFds; // opened as the walk opens them; closed: nothing below
    std::shared_ptr<const std::vector<std::string>> rootPaths;
    const CompiledQuery& query;
    const FsLinkSelection links;
    const bool firstOfEachDirectory;
    const IndexTrust trust;
    const bool statMatches; // every match stat'ed where it lies now
    const Deadline& deadline;
    const unsigned threads;
    const size_t statBudget; // 0: none
    std::atomic<size_t> stats{0};
    std::atomic<bool> timedOut{false};
    std::atomic<bool> overspent{false};
    std::mutex checksMutex;
    std::unique_ptr<StampChecks> checks;
};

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

// Takes matches, in the index's order, into one store. Each directory is reached from the root
// of the index it lies in without following a link, so a directory replaced by a link since the
// index was built yields nothing. Its matches are taken as the index knows them when the index
// is current, or when the directory's stamp is the one the index keeps; else each is stat'ed
// where it lies now.
class AnswerPart : public IndexMatchSink {
public:
    AnswerPart(AnswerContext& context, RecordStore& out) : m_Context(context), m_Out(out) {}

    void expectMatches(size_t matches, size_t directories) override {
        const size_t records = m_Context.firstOfEachDirectory ? std::min(matches, directories) : matches;
        m_Out.reserve(records, records * kNameBytesGuess, directories, directories * kPathBytesGuess);
    }

    bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) override {
        if (m_Context.stopped())
            return false;
        if (m_Taken++ % kMatchesPerClockCheck == 0 && m_Context.deadline.passed()) {
            m_Context.timedOut.store(true, std::memory_order_relaxed);
            return false;
        }
        if (!m_Entered || directory != m_Directory)
            enter(directory, facts);
        if (m_Root >= m_Context.roots.size() || (m_Context.firstOfEachDirectory && m_TakenHere))
            return false;
        const size_t before = m_Out.size();
        take(name, facts);
        m_TakenHere = m_Out.size() != before;
        return !(m_Context.firstOfEachDirectory && m_TakenHere);
    }

private:
    // The match as its directory holds it: as the index knows it, or stat'ed where it lies now.
    void take(std::string_view name, const IndexMatchFacts& facts) {
        if (m_AsIndexed) {
            if (m_Context.takes(facts.type))
                matchUnstated(m_Context.query, m_Directory, static_cast<uint32_t>(m_Root), name, facts.type,
                              m_Out);
            return;
        }
        if (m_Fd < 0)
            return;
        if (m_Context.statBudget != 0 &&
            m_Context.stats.fetch_add(1, std::memory_order_relaxed) >= m_Context.statBudget) {
            m_Context.overspent.store(true, std::memory_order_relaxed);
            return;
        }
        m_Name.assign(name);
        FsRecordFields fields;
        EntryType type = EntryType::Unknown;
        // Reported as the entry is now: what became a directory is no record.
        if (!statEntry(m_Fd, m_Name.c_str(), fields, type) || type == EntryType::Directory ||
            !m_Context.takes(type))
            return;
        matchRecord(m_Context.query, m_Fd, m_Directory, m_Name, &fields, m_Out);
    }

    void enter(std::string_view directory, const IndexMatchFacts& facts) {
        m_Entered = true;
        m_TakenHere = false;
        m_Directory.assign(directory);
        m_Root = innermostRoot(m_Context.roots, directory);
        m_Fd = -1;
        m_AsIndexed = false;
        if (m_Root >= m_Context.roots.size())
            return;
        if (m_Context.trust == IndexTrust::Current && !m_Context.statMatches) {
            m_AsIndexed = true;
            return;
        }
        base::NoLinkDirectories* below = belowRoot();
        if (below == nullptr)
            return;
        const std::string_view relative =
            std::string_view(m_Directory).substr(m_Context.roots[m_Root].path.size());
        m_AsIndexed =
            !m_Context.statMatches && facts.stamp != nullptr && stampIsSame(facts, relative, *below);
        if (!m_AsIndexed)
            m_Fd = below->open(relative);
    }

    base::NoLinkDirectories* belowRoot() {
        if (m_Below.empty())
            for (const base::UniqueFd& root : m_Context.rootFds)
                m_Below.push_back(root ? std::make_unique<base::NoLinkDirectories>(root.get()) : nullptr);
        return m_Below[m_Root].get();
    }

    // Where the directories above are unchanged, the directory is stat'ed by its path from the
    // root; elsewhere from its parent, which its siblings share, so that it need not be opened
    // itself.
    bool stampIsSame(const IndexMatchFacts& facts, std::string_view relative,
                     base::NoLinkDirectories& below) {
        if (facts.index != nullptr) {
            if (m_Checks == nullptr || &m_Checks->view() != facts.index)
                m_Checks = m_Context.checksOf(*facts.index);
            if (m_Checks != nullptr) {
                const StampChecks::Status status =
                    m_Checks->check(facts.directory, m_Context.rootFds[m_Root].get(), relative, m_Name);
                if (status != StampChecks::Unproven)
                    return status == StampChecks::Same;
            }
        }
        const DirectoryStamp& stamp = *facts.stamp;
        DirectoryStamp now;
        if (relative.empty())
            return stampOpenDirectory(m_Context.rootFds[m_Root].get(), now) && stamp.sameAs(now);
        relative.remove_suffix(1);
        const size_t slash = relative.rfind('/');
        m_Name.assign(relative.substr(slash == std::string_view::npos ? 0 : slash + 1));
        const int parent =
            below.open(slash == std::string_view::npos ? std::string_view() : relative.substr(0, slash));
        return parent >= 0 && stampDirectoryEntry(parent, m_Name.c_str(), now) && stamp.sameAs(now);
    }

    AnswerContext& m_Context;
    RecordStore& m_Out;
    std::vector<std::unique_ptr<base::NoLinkDirectories>> m_Below; // made on first need
    StampChecks* m_Checks = nullptr;                               // the context's
    bool m_Entered = false;
    std::string m_Directory;
    size_t m_Root = 0;
    bool m_AsIndexed = false; // the directory holds the entries the index knows
    bool m_TakenHere = false; // a record of the directory is in the store
    int m_Fd = -1;            // owned by m_Below; -1 when the directory is not open
    std::string m_Name;       // zero-terminated for a stat
    size_t m_Taken = 0;
};

// What the search sees. A search in parts gives each part to a store of its own, taken on the
// part's thread; matches given one by one are kept, and taken in slices on threads after.
class AnswerSink : public IndexMatchSink {
public:
    explicit AnswerSink(AnswerContext& context) : m_Context(context) {}

    std::vector<IndexMatchSink*> splitInto(size_t count) override {
        const size_t first = m_Stores.size();
        for (size_t i = 0; i < count; ++i)
            m_Stores.emplace_back(m_Context.threads, m_Context.rootPaths);
        std::vector<IndexMatchSink*> parts;
        for (size_t i = 0; i < count; ++i) {
            m_Parts.push_back(std::make_unique<AnswerPart>(m_Context, m_Stores[first + i]));
            parts.push_back(m_Parts.back().get());
        }
        return parts;
    }

    bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts& facts) override {
        if (m_Directories.empty() || m_Directories.back().path != directory)
            m_Directories.push_back(Directory{std::string(directory),
                                              facts.stamp != nullptr ? *facts.stamp : DirectoryStamp{},
                                              facts.index, facts.directory});
        m_Kept.push_back(Kept{static_cast<uint32_t>(m_Directories.size() - 1),
                              static_cast<uint32_t>(name.size()), facts.type, m_Names.size()});
        m_Names.append(name);
        if (!m_Directories.back().stamp.known())
            ++m_Unstamped;
        return true;
    }

    // Matches kept one by one whose directory has no stamp: each needs a stat.
    size_t unstamped() const { return m_Unstamped; }

    // Takes the kept matches into stores of their own after the parts' stores.
    void takeKept() {
        const size_t count = m_Kept.size();
        if (count == 0)
            return;
        const size_t slices =
            std::max<size_t>(1, std::min<size_t>(m_Context.threads, count / kKeptPerThread));
        const size_t first = m_Stores.size();
        for (size_t i = 0; i < slices; ++i)
            m_Stores.emplace_back(m_Context.threads, m_Context.rootPaths);
        runSlices(slices, [&](size_t slice) {
            AnswerPart part(m_Context, m_Stores[first + slice]);
            for (size_t i = count * slice / slices; i < count * (slice + 1) / slices && !m_Context.stopped();
                 ++i) {
                const Kept& kept = m_Kept[i];
                const Directory& directory = m_Directories[kept.directory];
                static_cast<void>(part.onMatch(
                    directory.path, std::string_view(m_Names.data() + kept.nameOffset, kept.nameLength),
                    IndexMatchFacts{kept.type, directory.stamp.known() ? &directory.stamp : nullptr,
                                    directory.index, directory.number}));
            }
        });
    }

    std::vector<RecordStore>& stores() { return m_Stores; }

private:
    struct Directory {
        std::string path;
        DirectoryStamp stamp;
        // Where the index keeps it, so that its parents' stamps prove it once for all their
        // matches: the index outlives the answer.
        const IndexView* index;
        uint32_t number;
    };
    struct Kept {
        uint32_t directory;
        uint32_t nameLength;
        EntryType type;
        size_t nameOffset;
    };

    AnswerContext& m_Context;
    std::vector<RecordStore> m_Stores;
    std::vector<std::unique_ptr<AnswerPart>> m_Parts;
    std::vector<Directory> m_Directories;
    std::string m_Names;
    std::vector<Kept> m_Kept;
    size_t m_Unstamped = 0;
};

} // namespace

IndexAnswer answerFromIndex(const std::vector<ScanRoot>& indexRoots, size_t indexFiles,
                            const CandidateSearch& search, IndexTrust trust, const PreparedQuery& query,
                            const Deadline& deadline, unsigned threads, std::vector<RecordStore>& out) {
    out.clear();
    // A walk stats the matches whose fields the filter or the caller reads as well, and reads no
    // directory less; for any other query a stat costs several times the directory entry a walk
    // reads.
    const size_t statBudget = query.statMatches ? 0 : std::max(kStatsForAWalk, indexFiles / 4);
    AnswerContext context(indexRoots, query, trust, deadline, threads, statBudget);
    AnswerSink sink(context);
    if (!search(sink))
        return IndexAnswer::TimedOut;
    if (trust == IndexTrust::Stamped && statBudget != 0 && sink.unstamped() >= statBudget)
        return IndexAnswer::WalkIsCheaper;
    sink.takeKept();
    if (context.timedOut.load())
        return IndexAnswer::TimedOut;
    if (context.overspent.load())
        return IndexAnswer::WalkIsCheaper;
    out = std::move(sink.stores());
    return IndexAnswer::Answered;
}

} // namespace fsscan
