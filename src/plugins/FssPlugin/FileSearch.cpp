#include "FileSearch.h"

#include "FssProvider.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"

#include <memory>

namespace FssPlugin {

namespace {

void appendQuoted(PluginSDK::String& text, const wchar_t* name) {
    text += L'"';
    for (const wchar_t* c = name; *c != L'\0'; ++c) {
        if (*c == L'"' || *c == L'\\')
            text += L'\\';
        text += *c;
    }
    text += L'"';
}

const wchar_t* const kNamePrefix = L"[FILENAME]==";

} // namespace

SearchRequest rootedSearch(const QueryConfiguration& settings, const wchar_t* rootPath, bool recursive,
                           PluginSDK::String queryText, TakenRecords taken, const char* sourceFile) {
    SearchRequest request;
    request.includePaths.addString(rootPath);
    request.excludePaths = settings.m_ExcludeDirectory;
    request.recursive = recursive;
    request.queryText = std::move(queryText);
    request.taken = taken;
    request.sourceFile = sourceFile;
    return request;
}

PluginSDK::String nameTest(const wchar_t* name) {
    PluginSDK::String text(kNamePrefix);
    appendQuoted(text, name);
    return text;
}

PluginSDK::String nameListTest(const PluginSDK::StringVector& names) {
    PluginSDK::String text(kNamePrefix);
    text += L'{';
    for (int i = 0; i < names.size(); ++i) {
        if (i > 0)
            text += L',';
        appendQuoted(text, names[i]());
    }
    text += L'}';
    return text;
}

void appendFilterClause(PluginSDK::String& queryText, const wchar_t* filter) {
    if (filter == nullptr || *filter == L'\0')
        return;
    queryText += L" && (";
    queryText += filter;
    queryText += L')';
}

long runSearch(const SearchRequest& request, const std::function<bool(const FsFileInfo&)>& onRecord) {
    FsQuery query;
    const QueryConfiguration* settings = QueryConfiguration::get();

    if (request.applyAssumeAutoFS)
        query.setAssumeAutoFSDriveType(settings->m_AssumeAutoFS);
    for (int i = 0; i < request.includePaths.size(); ++i)
        query.addIncludePath(request.includePaths[i](), request.recursive);
    for (int i = 0; i < request.excludePaths.size(); ++i)
        query.addExcludePath(request.excludePaths[i](), request.recursive);
    for (int i = 0; i < settings->m_IncludeFileSystem.size(); ++i)
        query.addIncludeFileSystem(settings->m_IncludeFileSystem[i]());
    for (int i = 0; i < settings->m_ExcludeFileSystem.size(); ++i)
        query.addExcludeFileSystem(settings->m_ExcludeFileSystem[i]());
    query.setQuery(request.queryText());

    FsResultSetReader* fsResultSetReader = nullptr;
    const long code =
        FssProvider::executeQuery(query, settings->m_MaxDataAge, settings->m_MaxQueryTime, fsResultSetReader);
    if (code != 0)
        return code;
    if (fsResultSetReader == nullptr)
        baseAssertionFailed(request.readerAssertion, request.sourceFile, __LINE__);
    const std::unique_ptr<FsResultSetReader> reader(fsResultSetReader);

    const bool wantLinks = request.taken == TakenRecords::Links;
    FsFileInfo record;
    reader->reset();
    while (reader->getNext(record)) {
        const bool isLink = (record.getAttr() & FS_ATTRIBUTE_LINK) != 0;
        if (isLink != wantLinks)
            continue;
        if (!onRecord(record))
            break;
    }
    return 0;
}

std::wstring recordPath(const FsFileInfo& record, bool withName) {
    std::wstring text(record.getPath());
    if (withName)
        text += record.getName();
    return text;
}

namespace {

size_t textHash(const std::wstring& text) { return std::hash<std::wstring>()(text); }

} // namespace

UniqueAppender::UniqueAppender(PluginSDK::StringVector& result) : m_Result(result), m_Count(result.size()) {
    // Texts already in the vector count as seen.
    size_t slots = 64;
    while (slots < 2 * static_cast<size_t>(m_Count))
        slots *= 2;
    m_Slots.assign(slots, -1);
    for (int position = 0; position < m_Count; ++position)
        place(m_Slots, position);
}

void UniqueAppender::place(std::vector<int>& slots, int position) const {
    const size_t mask = slots.size() - 1;
    size_t slot = textHash(m_Result[position].str()) & mask;
    while (slots[slot] >= 0)
        slot = (slot + 1) & mask;
    slots[slot] = position;
}

void UniqueAppender::add(const std::wstring& text) {
    // Records come directory by directory: most repeats are of the text added last.
    if (m_Count > 0 && m_Result[m_Result.size() - 1].str() == text)
        return;
    const size_t mask = m_Slots.size() - 1;
    for (size_t slot = textHash(text) & mask;; slot = (slot + 1) & mask) {
        if (m_Slots[slot] < 0) {
            m_Slots[slot] = m_Result.size();
            m_Result.addString(PluginSDK::String(text));
            if (++m_Count * 2 > static_cast<int>(m_Slots.size()))
                grow();
            return;
        }
        if (m_Result[m_Slots[slot]].str() == text)
            return;
    }
}

void UniqueAppender::grow() {
    std::vector<int> slots(m_Slots.size() * 2, -1);
    for (const int position : m_Slots)
        if (position >= 0)
            place(slots, position);
    m_Slots.swap(slots);
}

long collectUniquePaths(const SearchRequest& request, bool withName, PluginSDK::StringVector& result) {
    UniqueAppender appender(result);
    std::wstring text;
    return runSearch(request, [&](const FsFileInfo& record) {
        text.assign(record.getPath());
        if (withName)
            text += record.getName();
        appender.add(text);
        return true;
    });
}

} // namespace FssPlugin
