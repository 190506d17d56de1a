#include "provider/IndexAnswer.h"

#include "provider/RecordMatcher.h"

#include <climits>
#include <fcntl.h>
#include <unistd.h>

namespace fsscan {

namespace {

constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY;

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

class StatSink : public IndexMatchSink {
public:
    StatSink(const CompiledQuery& query, RecordStore& out) : m_Query(query), m_Out(out) {}
    StatSink(const StatSink&) = delete;
    StatSink& operator=(const StatSink&) = delete;
    ~StatSink() override { closeDirectory(); }

    void onMatch(std::string_view directory, std::string_view name) override {
        if (directory != m_Directory) {
            closeDirectory();
            m_Directory.assign(directory);
            m_Fd = openDirectoryPath(m_Directory);
        }
        if (m_Fd < 0)
            return;
        m_Name.assign(name);
        matchRecord(m_Query, m_Fd, m_Directory, m_Name, nullptr, m_Out);
    }

private:
    void closeDirectory() {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = -1;
    }

    const CompiledQuery& m_Query;
    RecordStore& m_Out;
    std::string m_Directory;
    std::string m_Name;
    int m_Fd = -1;
};

} // namespace

bool answerFromIndex(const Index& index, const PreparedQuery& query, const Deadline& deadline, RecordStore& out) {
    StatSink sink(query.compiled, out);
    return index.search(query.compiled.names, query.scope, deadline, sink);
}

} // namespace fsscan
