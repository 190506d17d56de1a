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
// Below this many candidates their stats are cheap whatever the index holds.
constexpr size_t kCandidatesForAWalk = 4096;
// Candidates stat'ed between two looks at the clock.
constexpr size_t kCandidatesPerClockCheck = 64;

// The matches of a search, each name zero-terminated for the stat that follows. Each directory
// remembers the root of the index it lies in: it is opened from there, without following a
// link, so a directory replaced by a link since the index was built yields nothing.
class Candidates : public IndexMatchSink {
public:
    struct Candidate {
        uint32_t directory;
        uint32_t nameLength;
        size_t nameOffset;
    };

    explicit Candidates(const std::vector<ScanRoot>& roots) : m_Roots(roots) {}

    void onMatch(std::string_view directory, std::string_view name) override {
        if (m_Directories.empty() || m_Directories.back().path != directory)
            m_Directories.push_back(Directory{std::string(directory), rootOf(directory)});
        m_List.push_back(Candidate{static_cast<uint32_t>(m_Directories.size() - 1),
                                   static_cast<uint32_t>(name.size()), m_Names.size()});
        m_Names.append(name).push_back('\0');
    }

    size_t size() const { return m_List.size(); }

    // The roots opened as the walk opens them; a root that cannot be opened stays closed and
    // its candidates yield nothing.
    std::vector<base::UniqueFd> openRoots() const {
        std::vector<base::UniqueFd> fds;
        for (const ScanRoot& root : m_Roots)
            fds.emplace_back(::open(root.path.c_str(), kDirectoryFlags));
        return fds;
    }

    // Stats candidates [begin, end) into `out`, opening each directory once. False when the
    // deadline passed first.
    bool stat(const CompiledQuery& query, const std::vector<base::UniqueFd>& roots, size_t begin, size_t end,
              const Deadline& deadline, RecordStore& out) const {
        std::vector<std::unique_ptr<base::NoLinkDirectories>> below;
        for (const base::UniqueFd& root : roots)
            below.push_back(root ? std::make_unique<base::NoLinkDirectories>(root.get()) : nullptr);
        uint32_t open = UINT32_MAX;
        int fd = -1;
        for (size_t i = begin; i < end; ++i) {
            if ((i - begin) % kCandidatesPerClockCheck == 0 && deadline.passed())
                return false;
            const Candidate& candidate = m_List[i];
            if (candidate.directory != open) {
                open = candidate.directory;
                fd = openDirectory(m_Directories[open], below);
            }
            if (fd < 0)
                continue;
            const std::string_view name(m_Names.data() + candidate.nameOffset, candidate.nameLength);
            FsRecordFields fields;
            EntryType type = EntryType::Unknown;
            // Reported as the entry is now: what became a directory is no record.
            if (!statEntry(fd, name.data(), fields, type) || type == EntryType::Directory)
                continue;
            matchRecord(query, fd, m_Directories[open].path, name, &fields, out);
        }
        return true;
    }

private:
    struct Directory {
        std::string path;
        size_t root; // into m_Roots; m_Roots.size() when none holds it
    };

    // The innermost root that holds `directory`.
    size_t rootOf(std::string_view directory) const {
        size_t best = m_Roots.size();
        for (size_t r = 0; r < m_Roots.size(); ++r) {
            const std::string& root = m_Roots[r].path;
            const bool inside =
                m_Roots[r].recursive ? directory.substr(0, root.size()) == root : directory == root;
            if (inside && (best == m_Roots.size() || root.size() > m_Roots[best].path.size()))
                best = r;
        }
        return best;
    }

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
};

} // namespace

IndexAnswer answerFromIndex(const std::vector<ScanRoot>& indexRoots, size_t indexFiles,
                            const CandidateSearch& search, const PreparedQuery& query,
                            const Deadline& deadline, unsigned threads, std::vector<RecordStore>& out) {
    out.clear();
    Candidates candidates(indexRoots);
    if (!search(candidates))
        return IndexAnswer::TimedOut;
    // A stat costs several times a directory entry read by a walk.
    if (candidates.size() >= kCandidatesForAWalk && candidates.size() * 4 >= indexFiles)
        return IndexAnswer::WalkIsCheaper;
    const std::vector<base::UniqueFd> roots = candidates.openRoots();
    const size_t count = candidates.size();
    const size_t slices = std::max<size_t>(1, std::min<size_t>(threads, count / kCandidatesPerThread));
    out.assign(slices, RecordStore());
    std::atomic<bool> timedOut{false};
    runSlices(slices, [&](size_t slice) {
        if (!candidates.stat(query.compiled, roots, count * slice / slices, count * (slice + 1) / slices,
                             deadline, out[slice]))
            timedOut.store(true, std::memory_order_relaxed);
    });
    if (!timedOut.load())
        return IndexAnswer::Answered;
    out.clear();
    return IndexAnswer::TimedOut;
}

} // namespace fsscan
