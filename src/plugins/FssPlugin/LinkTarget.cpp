#include "LinkTarget.h"

#include "FssPluginConstants.h"

#include "base/LosslessText.h"
#include "base/NoLinkOpen.h"
#include "base/UniqueFd.h"
#include "qzlog/QzLogWrapper.h"

#include <climits>
#include <fcntl.h>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace FssPlugin {

namespace {

char kOperation[] = "getTargetPath";

// Brackets one reading with the wrapper's marks. The wrapper takes its texts as char* but never
// writes through them.
class LinkReadMarks {
public:
    explicit LinkReadMarks(const LinkReader& reader) : m_Reader(reader) {
        getQzLogSw()->traceMidEntry(m_Reader.line, const_cast<char*>(m_Reader.sourceFile), kOperation,
                                    const_cast<char*>(m_Reader.label));
    }
    ~LinkReadMarks() {
        getQzLogSw()->traceMidExit(m_Reader.line, const_cast<char*>(m_Reader.sourceFile), kOperation,
                                   const_cast<char*>(m_Reader.label));
    }
    LinkReadMarks(const LinkReadMarks&) = delete;
    LinkReadMarks& operator=(const LinkReadMarks&) = delete;

private:
    const LinkReader& m_Reader;
};

// readlink of a path of any length. One that the system's calls cannot take whole is read
// through its directory: the part of the path that fits is resolved as the kernel resolves any
// path, the rest is walked down without following a link, as a walk of the tree reaches it.
ssize_t readLinkOfAnyLength(const std::string& path, char* bytes, std::size_t size) {
    if (path.size() < PATH_MAX)
        return ::readlink(path.c_str(), bytes, size);
    const std::size_t nameAt = path.rfind('/') + 1; // a path this long has a slash
    const std::string_view directory = std::string_view(path).substr(0, nameAt);
    const std::size_t split = directory.rfind('/', PATH_MAX - 1);
    if (split == std::string_view::npos || split == 0)
        return -1;
    const base::UniqueFd top(
        ::open(std::string(directory.substr(0, split)).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top)
        return -1;
    const base::UniqueFd below(
        base::openNoLinks(top.get(), directory.substr(split + 1), O_PATH | O_DIRECTORY));
    if (!below)
        return -1;
    return ::readlinkat(below.get(), path.c_str() + nameAt, bytes, size);
}

} // namespace

long readLinkTarget(const LinkReader& reader, wchar_t* target, const wchar_t* linkPath) {
    const LinkReadMarks marks(reader);

    const std::optional<std::string> path = base::wideToBytes(linkPath);
    if (!path || path->empty())
        return FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET;

    char bytes[LINK_TARGET_CAPACITY];
    const ssize_t count = readLinkOfAnyLength(*path, bytes, sizeof bytes);
    // A full buffer may hold a cut target: refuse it rather than answer another path.
    if (count <= 0 || static_cast<std::size_t>(count) >= sizeof bytes)
        return FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET;

    const std::wstring text = base::bytesToWide(std::string_view(bytes, static_cast<std::size_t>(count)));
    if (text.size() >= LINK_TARGET_CAPACITY)
        return FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET;
    text.copy(target, text.size());
    target[text.size()] = L'\0';
    return 0;
}

} // namespace FssPlugin
