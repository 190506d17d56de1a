/*
 * Turns a search request into one scanner query, runs it through FssProvider and hands the records
 * that pass the link selection to a callback. The text builders write the filter string,
 * rootedSearch fills a request from the settings, and runSearch carries it out. On top of that,
 * collectUniquePaths asks the reader for joined texts without repeats and takes them in bulk where
 * the reader can give them. Otherwise each path goes through UniqueAppender, a hash table of
 * positions in the result vector.
 */
#include "FileSearch.h"

#include "FssProvider.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include "base/TextHash.h"

#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cwchar>
#include <memory>

namespace FssPlugin {

namespace {

// The name a"b becomes "a\"b" with its outer quotes. The backslash needs escaping as well: a name
// that ends in one would otherwise turn the closing quote into part of the name.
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
                           PluginSDK::String queryText, FsLinkSelection taken, const char* sourceFile) {
    SearchRequest request;
    request.includePaths.addString(rootPath);
    request.excludePaths = settings.m_ExcludeDirectory;
    request.recursive = recursive;
    request.queryText = std::move(queryText);
    // Only the link selection of the shape is set here. Fields and texts keep the defaults of
    // SearchRequest, so a caller that reads sizes or times must ask for the fields itself, as
    // findMatchingFile does.
    request.shape.links = taken;
    request.sourceFile = sourceFile;
    return request;
}

PluginSDK::String nameTest(const wchar_t* name) {
    PluginSDK::String text(kNamePrefix);
    appendQuoted(text, name);
    return text;
}

// The names a and b give [FILENAME]=={"a","b"}; an empty list gives [FILENAME]=={}.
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
    // The parentheses keep a filter such as x || y together as one operand of the &&, so that the
    // name test applies to both of its alternatives.
    queryText += L" && (";
    queryText += filter;
    queryText += L')';
}

long runSearch(
    const SearchRequest& request, const std::function<bool(const FsFileInfo&)>& onRecord,
    const std::function<void(FsResultSetReader& reader, const FsAppliedShape& applied)>& beforeRecords) {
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
    query.shapeAnswer(request.shape);
    query.narrowTo(request.narrowing);

    FsResultSetReader* fsResultSetReader = nullptr;
    const long code =
        FssProvider::executeQuery(query, settings->m_MaxDataAge, settings->m_MaxQueryTime, fsResultSetReader);
    if (code != 0)
        return code;
    if (fsResultSetReader == nullptr)
        baseAssertionFailed(request.readerAssertion, request.sourceFile, __LINE__);
    // Owned from here on, so the reader is deleted on every way out, also when a callback throws.
    const std::unique_ptr<FsResultSetReader> reader(fsResultSetReader);

    FsFileInfo record;
    reader->reset();
    const FsAppliedShape applied = reader->applied();
    if (beforeRecords)
        beforeRecords(*reader, applied);
    const FsLinkSelection links = request.shape.links;
    while (reader->getNext(record)) {
        if (!applied.links && !linkSelectionTakes(links, (record.getAttr() & FS_ATTRIBUTE_LINK) != 0))
            continue;
        // Stopping early still ends in 0. A callback with an error of its own has to pass it out
        // through a captured variable, as findMatchingFile does with its code.
        if (!onRecord(record))
            break;
    }
    return 0;
}

// The table starts at 64 slots, which hold up to 48 texts, and doubles until the present texts
// fit: 49 of them need 128. The length must stay a power of two because probing masks the hash
// with length minus one.
UniqueAppender::UniqueAppender(PluginSDK::StringVector& result) : m_Result(result), m_Count(result.size()) {
    // Texts already in the vector count as seen.
    size_t slots = 64;
    while (!roomFor(slots, static_cast<size_t>(m_Count)))
        slots *= 2;
    m_Slots.assign(slots, Slot());
    for (int position = 0; position < m_Count; ++position) {
        const std::wstring_view text = m_Result[position].view();
        place(m_Slots, Slot{position, static_cast<uint32_t>(base::extendTextHash(base::kTextHashStart,
                                                                                 text.data(), text.size()))});
    }
}

// Linear probing that wraps at the end of the table. It compares no texts, so the caller decides
// whether a text is new, and it ends only because roomFor keeps a quarter of the slots free.
void UniqueAppender::place(Slots& slots, Slot slot) const {
    const size_t mask = slots.size() - 1;
    size_t at = slot.hash & mask;
    while (slots[at].position >= 0)
        at = (at + 1) & mask;
    slots[at] = slot;
}

void UniqueAppender::add(std::wstring_view text, uint64_t hash, bool held) {
    // Records come directory by directory: most repeats are of the text added last.
    if (m_Count > 0 && m_Result[m_Count - 1].view() == text)
        return;
    const uint32_t key = static_cast<uint32_t>(hash);
    const size_t mask = m_Slots.size() - 1;
    for (size_t at = key & mask;; at = (at + 1) & mask) {
        const Slot slot = m_Slots[at];
        if (slot.position < 0) {
            m_Slots[at] = Slot{m_Count, key};
            if (held)
                m_Result.addView(text);
            else
                m_Result.addString(text);
            // The check comes after the insertion, so the next call again finds a free slot to end
            // its probe: the 49th text in 64 slots doubles the table to 128.
            if (!roomFor(m_Slots.size(), static_cast<size_t>(++m_Count)))
                grow(m_Slots.size() * 2);
            return;
        }
        // The stored 32 bits are compared first, so the text in the vector is read only when they
        // agree. Different texts with equal bits simply probe on.
        if (slot.hash == key && m_Result[slot.position].view() == text)
            return;
    }
}

void UniqueAppender::reserve(size_t count) {
    const size_t texts = static_cast<size_t>(m_Count) + count;
    // Positions are ints, so a larger count is not reserved at all; add still grows the table as
    // texts arrive.
    if (texts > static_cast<size_t>(INT_MAX))
        return;
    m_Result.reserve(static_cast<int>(texts));
    size_t slots = m_Slots.size();
    // For 100 texts, 128 slots are too few (400 against 384), so 64 slots become 256 in a single
    // rebuild.
    while (!roomFor(slots, texts))
        slots *= 2;
    if (slots > m_Slots.size())
        grow(slots);
}

// Slots are placed again by their stored hash, without reading a text, and positions stay valid
// because the vector is not touched.
void UniqueAppender::grow(size_t count) {
    Slots slots(count);
    for (const Slot slot : m_Slots)
        if (slot.position >= 0)
            place(slots, slot);
    m_Slots.swap(slots);
}

long collectUniquePaths(const SearchRequest& request, bool withName, PluginSDK::StringVector& result) {
    UniqueAppender appender(result);
    std::wstring text;
    std::wstring path;
    uint64_t pathHash = base::kTextHashStart;
    // Every full path is new but for a repeat: as many texts as records. The reader joins them
    // ahead on the scan library's threads where it can, and the vector views them where they lie.
    bool joined = false;
    const auto prepare = [&](FsResultSetReader& reader, const FsAppliedShape& applied) {
        joined = applied.fullPaths;
        // The views added later must outlive the reader, which runSearch deletes before it
        // returns, so the vector takes hold of the text memory first.
        if (joined)
            result.holdText(applied.texts);
        // Where the reader leaves the repeats out, every text it gives is new, unless the vector
        // held texts before: those count as seen, which only the table knows.
        if (!joined || !applied.eachTextOnce || result.size() != 0) {
            appender.reserve(reader.recordCount());
            return;
        }
        // The texts are taken here, many at a time, and the records are left to run out.
        result.reserve(static_cast<int>(std::min<size_t>(reader.recordCount(), INT_MAX)));
        std::array<std::wstring_view, 1024> paths;
        for (size_t count; (count = reader.nextFullPaths(paths.data(), paths.size())) > 0;)
            result.addViews(paths.data(), count);
    };
    SearchRequest search = request;
    search.shape.texts = withName ? FsAnswerShape::Texts::FullPaths : FsAnswerShape::Texts::Directories;
    search.shape.eachTextOnce = true;
    const long code = runSearch(
        search,
        [&](const FsFileInfo& record) {
            if (joined) {
                appender.add(record.getFullPath(), record.getFullPathHash(), true);
                return true;
            }
            // The path's hash is worked out once per directory.
            if (path != record.getPath()) {
                path.assign(record.getPath());
                pathHash = base::extendTextHash(base::kTextHashStart, path.data(), path.size());
            }
            if (!withName) {
                appender.add(path, pathHash);
                return true;
            }
            const wchar_t* name = record.getName();
            const size_t nameLength = std::wcslen(name);
            text.assign(path).append(name, nameLength);
            // Extending the directory's hash by the name gives the hash of the joined text, the
            // same value the constructor works out for texts already present. No separator is put
            // between path and name.
            appender.add(text, base::extendTextHash(pathHash, name, nameLength));
            return true;
        },
        prepare);
    return code;
}

} // namespace FssPlugin
