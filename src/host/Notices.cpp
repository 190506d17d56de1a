#include "Notices.h"

#include "TextEncoding.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cwchar>

namespace host {

namespace {

std::atomic<bool> g_NoticesEnabled{true};
std::atomic<bool> g_TraceNoticesShown{true};

thread_local NoteCapture* t_Capture = nullptr;

// The notes whose meaning fss can tell better, knowing what the user typed.
const wchar_t* const kCapturedPrefixes[] = {
    L"Include path left out: ",
    L"Query text does not parse at position ",
    L"fs query failed",
    L"Unexpected plugin property, skipping. ",
    // The expressions' words on a property they refuse.
    L"invalid ",
    L"Properties are incorrect",
    L"unspecified ",
    L"unsupported field",
    L"the matching failed",
    // The reading expressions' words on a file they could not open.
    L"Error opening ",
    L"Problem opening the file: ",
};

// The walker's words on a directory it could not open, written on its own threads: taken by the
// one capture there is, which can tell whether it is a root the user named.
const wchar_t* const kWalkerPrefixes[] = {
    L"Cannot open directory ",
    L"Cannot read directory ",
};

std::mutex g_ActiveMutex;
std::vector<NoteCapture*> g_Active; // under g_ActiveMutex

bool startsWith(const std::wstring& text, const wchar_t* prefix) {
    return text.compare(0, std::wcslen(prefix), prefix) == 0;
}

// One writer at a time, so that lines from several threads do not interleave.
std::mutex& stderrMutex() {
    static std::mutex mutex;
    return mutex;
}

} // namespace

LevelFilterSink::LevelFilterSink(std::shared_ptr<TraceSink> inner, int maxLevel)
    : m_Inner(std::move(inner)), m_MaxLevel(maxLevel) {}

void LevelFilterSink::write(const TraceRecord& record) {
    if (record.level <= m_MaxLevel)
        m_Inner->write(record);
}

void NoticeSink::write(const TraceRecord& record) {
    if (record.level > TRACE_WARNING || NoteCapture::take(record.text))
        return;
    if (g_TraceNoticesShown)
        notice(toOutputBytes(record.text));
}

void setTraceNoticesShown(bool shown) { g_TraceNoticesShown = shown; }

NoteCapture::NoteCapture() : m_Outer(t_Capture) {
    t_Capture = this;
    std::lock_guard<std::mutex> guard(g_ActiveMutex);
    g_Active.push_back(this);
}

NoteCapture::~NoteCapture() {
    t_Capture = m_Outer;
    std::lock_guard<std::mutex> guard(g_ActiveMutex);
    g_Active.erase(std::find(g_Active.begin(), g_Active.end(), this));
}

std::vector<std::wstring> NoteCapture::notes() const {
    std::lock_guard<std::mutex> guard(m_Mutex);
    return m_Notes;
}

void NoteCapture::keep(const std::wstring& text) {
    std::lock_guard<std::mutex> guard(m_Mutex);
    m_Notes.push_back(text);
}

bool NoteCapture::take(const std::wstring& text) {
    if (t_Capture != nullptr) {
        for (const wchar_t* prefix : kCapturedPrefixes) {
            if (startsWith(text, prefix)) {
                t_Capture->keep(text);
                return true;
            }
        }
    }
    for (const wchar_t* prefix : kWalkerPrefixes) {
        if (!startsWith(text, prefix))
            continue;
        NoteCapture* owner = t_Capture;
        std::lock_guard<std::mutex> guard(g_ActiveMutex);
        if (owner == nullptr && g_Active.size() == 1)
            owner = g_Active.front();
        if (owner == nullptr)
            return false;
        owner->keep(text);
        return true;
    }
    return false;
}

void NoteCapture::show(const std::vector<std::wstring>& explained) const {
    if (!g_TraceNoticesShown)
        return;
    std::vector<std::wstring> shown;
    for (const auto& note : notes()) {
        if (std::find(explained.begin(), explained.end(), note) != explained.end() ||
            std::find(shown.begin(), shown.end(), note) != shown.end())
            continue;
        shown.push_back(note);
        notice(toOutputBytes(note));
    }
}

void notice(const std::string& text) {
    if (noticesEnabled())
        report(text);
}

void report(const std::string& text) {
    // On a terminal the progress line may be showing; the notice takes its place, and the next
    // refresh draws it again below.
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    std::lock_guard<std::mutex> guard(stderrMutex());
    std::fprintf(stderr, "%sfss: %s\n", terminal ? "\r\033[K" : "", text.c_str());
    std::fflush(stderr);
}

void setNoticesEnabled(bool enabled) { g_NoticesEnabled = enabled; }

bool noticesEnabled() { return g_NoticesEnabled; }

} // namespace host
