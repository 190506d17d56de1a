#include "provider/IndexAnswer.h"

#include "provider/RecordMatcher.h"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace fsscan {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;
constexpr size_t kCandidatesPerThread = 256;

// A path of any length: beyond PATH_MAX it is opened one component at a time.
int openDirectoryPath(const std::string& path) {
    if (path.size() < PATH_MAX)
        return ::open(path.c_str(), kDirectoryFlags);
    int fd = ::open("/", kDirectoryFlags);
    size_t at = 1;
    while (fd >= 0 && at < path.size()) {
        const size_t slash = path.find('/', at);
        const std::string component = path.substr(at, slash - at);
        const int next = ::openat(fd, component.c_str(), kDirectoryFlags | O_NOFOLLOW);
        ::close(fd);
        fd = next;
        at = slash + 1;
    }
    return fd;
}

// The matches of a search, each name zero-terminated for the stat that follows.
class Candidates : public IndexMatchSink {
public:
    struct Candidate {
        uint32_t directory;
        uint32_t nameLength;
        size_t nameOffset;
    };

    void onMatch(std::string_view directory, std::string_view name) override {
        if (m_Directories.empty() || m_Directories.back() != directory)
            m_Directories.emplace_back(directory);
        m_List.push_back(Candidate{static_cast<uint32_t>(m_Directories.size() - 1),
                                   static_cast<uint32_t>(name.size()), m_Names.size()});
        m_Names.append(name).push_back('\0');
    }

    size_t size() const { return m_List.size(); }

    // Stats candidates [begin, end) into `out`, opening each directory once.
    void stat(const CompiledQuery& query, size_t begin, size_t end, RecordStore& out) const {
        uint32_t open = UINT32_MAX;
        int fd = -1;
        for (size_t i = begin; i < end; ++i) {
            const Candidate& candidate = m_List[i];
            if (candidate.directory != open) {
                if (fd >= 0)
                    ::close(fd);
                open = candidate.directory;
                fd = openDirectoryPath(m_Directories[open]);
            }
            if (fd >= 0)
                matchRecord(query, fd, m_Directories[open],
                            std::string_view(m_Names.data() + candidate.nameOffset, candidate.nameLength),
                            nullptr, out);
        }
        if (fd >= 0)
            ::close(fd);
    }

private:
    std::vector<std::string> m_Directories;
    std::string m_Names;
    std::vector<Candidate> m_List;
};

} // namespace

bool answerFromIndex(const Index& index, const PreparedQuery& query, const Deadline& deadline,
                     unsigned threads, std::vector<RecordStore>& out) {
    Candidates candidates;
    if (!index.search(query.compiled.names, query.scope, deadline, candidates, threads))
        return false;
    const size_t count = candidates.size();
    const size_t slices = std::max<size_t>(1, std::min<size_t>(threads, count / kCandidatesPerThread));
    out.assign(slices, RecordStore());
    auto stat = [&](size_t slice) {
        candidates.stat(query.compiled, count * slice / slices, count * (slice + 1) / slices, out[slice]);
    };
    std::vector<std::thread> helpers;
    for (size_t slice = 1; slice < slices; ++slice) {
        try {
            helpers.emplace_back(stat, slice);
        } catch (const std::system_error&) {
            stat(slice);
        }
    }
    stat(0);
    for (std::thread& helper : helpers)
        helper.join();
    return true;
}

} // namespace fsscan
