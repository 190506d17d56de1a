#include "ReadFileEx.h"

#include "ErrorBoundary.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "plugin/Results.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace FssPlugin {

namespace {

// A line this long that is most of the text becomes its entry in place rather than a copy.
constexpr size_t kLongLine = 1u << 20;

// Appends each line to the result as soon as its LF has been read, so the lines are the only copy
// of the text: split at every LF as gettoken splits, so adjacent LFs give empty lines, a final LF
// a last empty line and an empty content one empty line.
class LineEntries final : public ContentSink {
public:
    LineEntries(PluginSDK::StringVector& entries, bool trimOff)
        : m_Entries(entries), m_TrimOff(trimOff), m_Kept(entries.size()) {}

    bool wantsLineCount() const override { return true; }

    void expect(size_t bytes, size_t lineFeeds) override {
        ContentSink::expect(bytes, lineFeeds);
        // Room for every line at once: a vector that grows by doubling would hold two copies of
        // its entries while it moves them. A hint only: lines that trimming drops may never need
        // the room.
        const size_t room = static_cast<size_t>(m_Kept) + lineFeeds + 1;
        try {
            m_Entries.reserve(room > INT_MAX ? INT_MAX : static_cast<int>(room));
            // Each byte gives at most one character, and each LF byte the 0 after a line.
            m_Entries.reserveText(bytes + 1);
        } catch (const std::bad_alloc&) {
        } catch (const std::length_error&) {
        }
    }

    void take(bool last) override {
        size_t from = 0;
        size_t feed = 0;
        while ((feed = m_Text.find(L'\n', m_Scanned)) != std::wstring::npos)
            from = m_Scanned = takeLine(from, feed);
        if (last) {
            takeLine(from, m_Text.size());
            std::wstring().swap(m_Text);
        } else {
            m_Text.erase(0, from);
        }
        m_Scanned = m_Text.size();
    }

    void restart() override {
        ContentSink::restart();
        m_Entries.truncate(m_Kept);
        m_Scanned = 0;
    }

private:
    // Appends the line [begin, end) and answers where the text after it begins. A long line that
    // is most of the text (a file of one long line) becomes its entry in place, and the little
    // text after it moves instead.
    size_t takeLine(size_t begin, size_t end) {
        if (!m_TrimOff && begin == end)
            return end + 1;
        if (end - begin >= kLongLine && end - begin > m_Text.size() / 2) {
            std::wstring rest(m_Text, std::min(end + 1, m_Text.size()));
            m_Text.erase(end);
            m_Text.erase(0, begin);
            add(PluginSDK::String(std::move(m_Text)));
            m_Text = std::move(rest);
            return 0;
        }
        const std::wstring_view line(m_Text.data() + begin, end - begin);
        m_Entries.addString(m_TrimOff ? line : PluginSDK::String::trimmed(line));
        return end + 1;
    }

    void add(PluginSDK::String entry) {
        if (!m_TrimOff)
            entry.trim();
        m_Entries.addString(std::move(entry));
    }

    PluginSDK::StringVector& m_Entries;
    bool m_TrimOff;
    // The entries that were there before; a failed reading leaves only them.
    int m_Kept;
    // Where the search for the next LF goes on: the text before it holds none.
    size_t m_Scanned = 0;
};

} // namespace

ReadFileEx::ReadFileEx() { Trace trace(tracer(), "ReadFileEx::ReadFileEx()"); }

ReadFileEx::~ReadFileEx() { Trace trace(tracer(), "ReadFileEx::~ReadFileEx()"); }

long ReadFileEx::validateProperties() { return validatePathAndTrim(*this); }

const wchar_t* ReadFileEx::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
    return optionalProperty(*this, name, defaultValue);
}

long ReadFileEx::getVectorResult(PluginSDK::StringVector& result) {
    Trace trace(tracer(), "ReadFileEx::getVectorResult()");
    if (const long invalid = validateForResult(*this, trace))
        return invalid;
    const ContentProperties properties = contentProperties(*this);

    const int kept = result.size();
    return answerFailures(
        L"ReadFileEx::getVectorResult()", FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE,
        [&] {
            LineEntries lines(result, properties.trimOff);
            return readFileText(properties.path, properties.fileType, ReadingVariant::ReadFileEx, trace,
                                lines);
        },
        [&result, kept]() noexcept { result.truncate(kept); });
}

} // namespace FssPlugin
