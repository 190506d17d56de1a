// The steps that every file search takes: build one scanner query from the scanner settings and
// the expression's properties, run it under the provider lock, read the records back.
#pragma once

#include "fs/FsAnswerShape.h"
#include "fs/FsFileInfo.h"
#include "fs/FsResultSet.h"
#include "plugin/String.h"
#include "plugin/StringVector.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace FssPlugin {

class QueryConfiguration;

struct SearchRequest {
    // Whether the assumeAutoFS drive type of the settings is applied.
    bool applyAssumeAutoFS = true;
    PluginSDK::StringVector includePaths;
    PluginSDK::StringVector excludePaths;
    // Goes with every include and exclude path.
    bool recursive = true;
    PluginSDK::String queryText;
    // A filter that narrows the records beside the query text, which stays as it is; empty: none.
    std::wstring narrowing;
    // What is read of the answer: by default the records that are not links, their texts and
    // link bits only.
    FsAnswerShape shape = {FsLinkSelection::NonLinks, FsAnswerShape::Fields::NotRead,
                           FsAnswerShape::Texts::Records, false};
    // For the assertion messages: "src/plugins/FssPlugin/Class", and the reader check's text.
    const char* sourceFile = "";
    const char* readerAssertion = "fsResultSetReader != NULL";
};

// The request of a search with one root path and the configured exclude directories.
SearchRequest rootedSearch(const QueryConfiguration& settings, const wchar_t* rootPath, bool recursive,
                           PluginSDK::String queryText, FsLinkSelection taken, const char* sourceFile);

// Query texts. Names are escaped (backslash before '\' and '"') so that a name can never end its
// quoted text; a name without those characters goes in exactly as given.
PluginSDK::String nameTest(const wchar_t* name);
PluginSDK::String nameListTest(const PluginSDK::StringVector& names);
// Appends " && (filter)" unless the filter is empty.
void appendFilterClause(PluginSDK::String& queryText, const wchar_t* filter);

// Runs the query and hands every taken record to `onRecord` until it answers false, checking the
// link selection where the reader did not apply it. Before the first, `beforeRecords` (when
// given) learns what the reader applied of the request's shape, and may read records itself,
// which `onRecord` is then not given.
// 0, or the code of the failed query (no record is read then).
long runSearch(
    const SearchRequest& request, const std::function<bool(const FsFileInfo&)>& onRecord,
    const std::function<void(FsResultSetReader& reader, const FsAppliedShape& applied)>& beforeRecords = {});

// Appends texts to a result vector once each, keeping the order of first appearance. The texts
// are kept once, in the vector: the table holds their positions and hashes.
class UniqueAppender {
public:
    explicit UniqueAppender(PluginSDK::StringVector& result);
    // Room for `count` more texts, in the table and in the vector.
    void reserve(size_t count);
    // `hash` is base::extendTextHash from the start over `text`. A new text is copied into the
    // vector's shared blocks, so `text` may be a buffer the caller reuses; or, when `held`, it
    // is added as a view where it lies (memory the vector holds, see StringVector::addView).
    void add(std::wstring_view text, uint64_t hash, bool held = false);

private:
    struct Slot {
        int position = -1; // in m_Result; -1 for a free slot
        uint32_t hash = 0;
    };
    using Slots = std::vector<Slot, PluginSDK::detail::ArrayAllocator<Slot>>;
    // At most three quarters of the slots taken: probes stay short, and a broad answer's table
    // is half the memory it would be at one half.
    static bool roomFor(size_t slots, size_t texts) { return texts * 4 <= slots * 3; }
    void place(Slots& slots, Slot slot) const;
    void grow(size_t slots);

    PluginSDK::StringVector& m_Result;
    // A power of two long; a broad answer's table is megabytes, so it takes huge pages like the
    // vector's arrays.
    Slots m_Slots;
    int m_Count = 0;
};

// Runs the search and appends the path of every taken record (with its name when `withName` is
// set) to `result` once each. 0, or the code of the failed query.
long collectUniquePaths(const SearchRequest& request, bool withName, PluginSDK::StringVector& result);

} // namespace FssPlugin
