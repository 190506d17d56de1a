#include "ReadFileEx.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "plugin/Results.h"

#include <climits>
#include <cstddef>
#include <string>
#include <utility>

namespace FssPlugin {

namespace {

// Appends each line to the result as soon as its LF has been read, so the lines are the only copy
// of the text: split at every LF as gettoken splits, so adjacent LFs give empty lines, a final LF
// a last empty line and an empty content one empty line.
class LineEntries final : public ContentSink {
public:
    LineEntries(PluginSDK::StringVector& entries, bool trimOff)
        : m_Entries(entries), m_TrimOff(trimOff), m_Kept(entries.size()) {}

    bool wantsLineCount() const override { return true; }

    void expect(size_t, size_t lineFeeds) override {
        // Room for every line at once: a vector that grows by doubling would hold two copies of
        // its entries while it moves them.
        const size_t room = static_cast<size_t>(m_Kept) + lineFeeds + 1;
        m_Entries.reserve(room > INT_MAX ? INT_MAX : static_cast<int>(room));
    }

    void take(bool last) override {
        size_t from = 0;
        size_t feed = 0;
        while ((feed = m_Text.find(L'\n', m_Scanned)) != std::wstring::npos) {
            add(from, feed);
            from = m_Scanned = feed + 1;
        }
        if (last) {
            add(from, m_Text.size());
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
    void add(size_t begin, size_t end) {
        if (!m_TrimOff && begin == end)
            return;
        PluginSDK::String entry(std::wstring(m_Text, begin, end - begin));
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
    const long invalid = validateProperties();
    if (invalid != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "Properties are incorrect" << FSS_END;
        return invalid;
    }
    const wchar_t* path = getProperty(FSS_PLUGIN_PROPERTY_PATH);
    const bool trimOff = isTrimOff(getOptionalProperty(FSS_PLUGIN_PROPERTY_TRIM, PLUGIN_RESULT_TRUE));
    const wchar_t* fileType = getOptionalProperty(FSS_PLUGIN_PROPERTY_FILETYPE, nullptr);

    LineEntries lines(result, trimOff);
    const long code = readFileText(path, fileType, ReadingVariant::ReadFileEx, trace, lines);
    return code;
}

} // namespace FssPlugin
