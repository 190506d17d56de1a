#include "PropertyValue.h"

#include "ErrorBoundary.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "TextFileReader.h"

#include "base/String.h"
#include "base/TextHelpers.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>

namespace FssPlugin {

namespace {

// The name as the file's text would hold it: through the multibyte encoding, as native content
// is decoded. A name that encoding cannot represent is searched for as given.
String searchedName(const wchar_t* propertyName) {
    const std::unique_ptr<char, decltype(&std::free)> narrowName(i_wcstombs(propertyName), &std::free);
    return narrowName ? String(narrowName.get()) : String(propertyName);
}

// A value this long that is most of the text is kept where it was read rather than copied.
constexpr size_t kLongValue = 1u << 20;

// Keeps the value of the last line that holds the name, taking the text a piece at a time, so a
// file of any size is searched in the room of one piece and its longest line. Lines are the runs
// of characters between LFs; empty ones are never examined, as a split with wcstok gives them.
class LastValue final : public ContentSink {
public:
    explicit LastValue(std::wstring name) : m_Name(std::move(name)) {}

    void take(bool last) override {
        // Only whole lines are searched; the one still being read waits for its LF. What was
        // there before this piece holds none, so only the piece is looked through.
        const size_t feed = std::wstring_view(m_Text).substr(m_Unsearched).rfind(L'\n');
        const size_t end = last                              ? m_Text.size()
                           : feed == std::wstring_view::npos ? 0
                                                             : m_Unsearched + feed + 1;
        const std::wstring_view lines(m_Text.data(), end);
        size_t lineBegin = 0;
        size_t lineEnd = 0;
        if (findLastLine(lines, lineBegin, lineEnd)) {
            const size_t equals = lines.substr(lineBegin, lineEnd - lineBegin).find(L'=');
            const size_t valueBegin = equals == std::wstring_view::npos ? lineBegin : lineBegin + equals + 1;
            if (lineEnd - valueBegin >= kLongValue && lineEnd - valueBegin > m_Text.size() / 2) {
                // A value that is most of the text (one long line) stays where it was read,
                // and the little text after it moves instead.
                std::wstring rest(m_Text, end);
                m_Text.erase(lineEnd);
                m_Text.erase(0, valueBegin);
                m_Value.swap(m_Text);
                m_Text = std::move(rest);
                m_Unsearched = m_Text.size();
                return;
            }
            m_Value.assign(m_Text, valueBegin, lineEnd - valueBegin);
        }
        m_Text.erase(0, end);
        m_Unsearched = m_Text.size();
    }

    void restart() override {
        ContentSink::restart();
        m_Value.clear();
        m_Unsearched = 0;
    }

    std::wstring& value() { return m_Value; }

private:
    // The last line of `lines` that takes part: one that holds the name, or with an empty name any
    // line that is not empty.
    bool findLastLine(std::wstring_view lines, size_t& begin, size_t& end) const {
        bool found = false;
        if (m_Name.empty()) {
            size_t last = lines.size();
            while (last > 0 && lines[last - 1] == L'\n')
                --last;
            if (last == 0)
                return false;
            end = last;
            found = true;
        } else if (m_Name.find(L'\n') == std::wstring::npos) {
            // A name that holds an LF lies in no line.
            size_t from = 0;
            size_t at = 0;
            while ((at = lines.find(m_Name, from)) != std::wstring_view::npos) {
                const size_t feed = lines.find(L'\n', at + m_Name.size());
                end = feed == std::wstring_view::npos ? lines.size() : feed;
                begin = at;
                found = true;
                from = end;
            }
        }
        if (found) {
            const size_t feed = lines.rfind(L'\n', end == 0 ? 0 : end - 1);
            begin = feed == std::wstring_view::npos ? 0 : feed + 1;
        }
        return found;
    }

    std::wstring m_Name;
    std::wstring m_Value;
    // Where the piece that take() has not yet looked through begins.
    size_t m_Unsearched = 0;
};

} // namespace

PropertyValue::PropertyValue() { Trace trace(tracer(), "PropertyValue::PropertyValue()"); }

PropertyValue::~PropertyValue() { Trace trace(tracer(), "PropertyValue::~PropertyValue()"); }

long PropertyValue::validateProperties() {
    Trace trace(tracer());
    return checkRequiredProperties(
        *this, trace,
        {{FSS_PLUGIN_PROPERTY_PATH, "unspecified path", FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH},
         {FSS_PLUGIN_PROPERTY_PROPERTYNAME, "unspecified property name",
          FSS_PLUGIN_ERROR_UNSPECIFIED_PROP_NAME}});
}

const wchar_t* PropertyValue::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) {
    return optionalProperty(*this, name, defaultValue);
}

long PropertyValue::getScalarResult(PluginSDK::String& result) {
    Trace trace(tracer(), "PropertyValue::getScalarResult(PluginSDK::String &");
    const long invalid = validateForResult(*this, trace);
    if (invalid != 0) {
        result = L"";
        return invalid;
    }
    const wchar_t* path = getProperty(FSS_PLUGIN_PROPERTY_PATH);
    const wchar_t* fileType = getOptionalProperty(FSS_PLUGIN_PROPERTY_FILETYPE, nullptr);
    // Memory is answered as for the other content expressions; any other failure here.
    return answerFailures(
        L"PropertyValue::getScalarResult(PluginSDK::String &", FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE,
        [&] {
            try {
                LastValue search(searchedName(getProperty(FSS_PLUGIN_PROPERTY_PROPERTYNAME)).c_str());
                const long code = readFileText(path, fileType, ReadingVariant::PropertyValue, trace, search);
                PluginSDK::String value(std::move(search.value()));
                value.trim();
                result = std::move(value);
                return code;
            } catch (const std::bad_alloc&) {
                result = PluginSDK::String();
                return answerOutOfMemory(trace);
            }
        },
        [&result]() noexcept { result = PluginSDK::String(); });
}

} // namespace FssPlugin
