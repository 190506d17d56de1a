#include "LinkTarget.h"

#include "FssPluginConstants.h"

#include "base/LosslessText.h"
#include "qzlog/QzLogWrapper.h"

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

} // namespace

long readLinkTarget(const LinkReader& reader, wchar_t* target, const wchar_t* linkPath) {
    const LinkReadMarks marks(reader);

    const std::optional<std::string> path = base::wideToBytes(linkPath);
    if (!path || path->size() >= LINK_TARGET_CAPACITY)
        return FSS_PLUGIN_ERROR_UNABLE_TO_RESOLVE_TARGET;

    char bytes[LINK_TARGET_CAPACITY];
    const ssize_t count = ::readlink(path->c_str(), bytes, sizeof bytes);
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
