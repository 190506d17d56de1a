#include "FileInfoMatch.h"

#include "ErrorBoundary.h"
#include "FileSearch.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"
#include "QueryConfiguration.h"

#include "base/TextHelpers.h"
#include "plugin/Results.h"
#include "plugin/StringVector.h"

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>
#include <vector>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/FileInfoMatch";

enum class FieldKind { Size, INode, CreateTime, AccessTime, ModifyTime };

struct FieldRow {
    const wchar_t* const& name;
    FieldKind kind;
    const char* illegalCharacterMessage;
    const wchar_t* queryField; // the same field in a query's filter
};

const FieldRow kFields[] = {
    {FSS_PLUGIN_PROPERTY_FIELD_SIZE, FieldKind::Size, "Size variable contains illegal character(s).",
     L"[SIZE]"},
    {FSS_PLUGIN_PROPERTY_FIELD_INODE, FieldKind::INode, "Inode variable contains illegal character(s).",
     L"[INODE]"},
    {FSS_PLUGIN_PROPERTY_FIELD_CTIME, FieldKind::CreateTime, "Time variable contains illegal character(s).",
     L"[CTIME]"},
    {FSS_PLUGIN_PROPERTY_FIELD_ATIME, FieldKind::AccessTime, "Time variable contains illegal character(s).",
     L"[ATIME]"},
    {FSS_PLUGIN_PROPERTY_FIELD_MTIME, FieldKind::ModifyTime, "Time variable contains illegal character(s).",
     L"[MTIME]"},
};

const FieldRow* findField(const wchar_t* field) {
    if (field == nullptr)
        return nullptr;
    for (const FieldRow& row : kFields)
        if (std::wcscmp(field, row.name) == 0)
            return &row;
    return nullptr;
}

// The values, split at every U+0091; runs of separators give no empty entry.
PluginSDK::StringVector valueList(const wchar_t* values) {
    PluginSDK::StringVector list;
    wchar_t* copy = i_wcsdup(values);
    if (copy == nullptr)
        return list;
    const wchar_t separators[] = {FSS_PLUGIN_UNICODE_PRIVATE_USE_1, L'\0'};
    wchar_t* state = nullptr;
    for (wchar_t* piece = i_wcstok(copy, separators, &state); piece != nullptr;
         piece = i_wcstok(nullptr, separators, &state))
        list.addString(piece);
    std::free(copy);
    return list;
}

// Sizes are whole 64-bit quantities, so they are read as unsigned 64-bit decimals: the leading
// run of digits after the blanks and '+' that the 32-bit conversion also skips. A minus sign
// gives no number, and a number beyond 64 bits can equal no size.
bool readSize(const wchar_t* text, uint64_t& size) {
    const wchar_t* start = text;
    while (std::iswspace(static_cast<wint_t>(*start)))
        ++start;
    if (*start == L'-') {
        size = 0;
        return true;
    }
    errno = 0;
    size = std::wcstoull(start, nullptr, 10);
    return errno != ERANGE;
}

bool hasNonDigit(const wchar_t* text) {
    for (const wchar_t* c = text; *c != L'\0'; ++c)
        if (*c < L'0' || *c > L'9')
            return true;
    return false;
}

// One of the values, read once for every record it is compared with.
struct ValueTest {
    bool comparable = true; // false: no record can equal it
    bool illegal = false;   // traced at each comparison
    uint64_t size = 0;
    long number = 0;
};

ValueTest readValue(const FieldRow& field, const wchar_t* text) {
    ValueTest value;
    if (field.kind == FieldKind::Size) {
        if (!readSize(text, value.size) || (value.size == 0 && std::wcscmp(text, L"0") != 0)) {
            value.comparable = false;
            return value;
        }
    } else {
        value.number = i_wcstol(text, nullptr, 10);
    }
    value.illegal = hasNonDigit(text);
    return value;
}

// The values as a filter clause that keeps exactly the records equal to one of them, as
// valueMatches() compares them, so that the scanner's threads compare every record and keep
// only those: "[SIZE]==200 || [SIZE]==300"; one that keeps none when no value can be equal.
std::wstring equalityClause(const FieldRow& field, const std::vector<ValueTest>& tests) {
    std::wstring clause;
    for (const ValueTest& value : tests) {
        long long number = 0;
        switch (field.kind) {
        case FieldKind::Size:
            // The scanner's sizes are signed 64-bit: none lies beyond.
            if (!value.comparable || value.size > static_cast<uint64_t>(INT64_MAX))
                continue;
            number = static_cast<long long>(value.size);
            break;
        case FieldKind::INode:
            number = static_cast<uint32_t>(value.number);
            break;
        case FieldKind::CreateTime:
        case FieldKind::AccessTime:
        case FieldKind::ModifyTime:
            number = static_cast<int32_t>(value.number);
            break;
        }
        if (!clause.empty())
            clause += L" || ";
        clause.append(field.queryField).append(L"==").append(std::to_wstring(number));
    }
    return clause.empty() ? L"[SIZE]<0" : clause;
}

bool valueMatches(const FieldRow& field, const FsFileInfo& record, const ValueTest& value, Trace& trace) {
    if (!value.comparable)
        return false;
    if (value.illegal)
        FSS_TRACE(trace, TRACE_PROGRESS) << field.illegalCharacterMessage << FSS_END;

    switch (field.kind) {
    case FieldKind::Size:
        return record.getSize() == value.size;
    case FieldKind::INode:
        return record.getINode() == static_cast<uint32_t>(value.number);
    case FieldKind::CreateTime:
        return record.getCreateTime() == static_cast<int32_t>(value.number);
    case FieldKind::AccessTime:
        return record.getLastAccessTime() == static_cast<int32_t>(value.number);
    case FieldKind::ModifyTime:
        return record.getLastModifyTime() == static_cast<int32_t>(value.number);
    }
    return false;
}

} // namespace

long FileInfoMatch::getScalarResult(PluginSDK::String& result) {
    Trace trace(tracer(), "FileInfoMatch::getScalarResult(PluginSDK::String &");
    result = PLUGIN_RESULT_FALSE;

    const long invalid = validateProperties();
    if (invalid != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "invalid operand properties" << FSS_END;
        return invalid;
    }

    const wchar_t* name = getProperty(FSS_PLUGIN_PROPERTY_NAME);
    const bool recursive = recursiveFlag(*this);
    const wchar_t* rootPath = getOptionalProperty(FSS_PLUGIN_PROPERTY_ROOT_PATH, FSS_DEFAULT_ROOT_PATH);

    FSS_TRACE(trace, TRACE_PROGRESS) << "looking for file " << name << FSS_END;

    bool found = false;
    // The false string set above stays after a failure.
    const long code = answerFailures(
        L"FileInfoMatch::getScalarResult(PluginSDK::String &", FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY,
        [&] { return findMatchingFile(name, rootPath, recursive, found); }, []() noexcept {});
    if (code != 0) {
        FSS_TRACE(trace, TRACE_ERROR) << "the matching failed" << FSS_END;
        return code;
    }
    result = found ? PLUGIN_RESULT_TRUE : PLUGIN_RESULT_FALSE;
    return 0;
}

long FileInfoMatch::validateProperties() const {
    Trace trace(tracer());
    const long missing = checkRequiredProperties(
        *this, trace,
        {{FSS_PLUGIN_PROPERTY_NAME, "unspecified name", FSS_PLUGIN_ERROR_UNSPECIFIED_NAME},
         {FSS_PLUGIN_PROPERTY_FIELD, "unspecified field", FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD},
         {FSS_PLUGIN_PROPERTY_VALUES, "unspecified value(s)", FSS_PLUGIN_ERROR_UNSPECIFIED_VALUE}});
    if (missing != 0)
        return missing;
    if (!isValidRecursive(*this)) {
        FSS_TRACE(trace, TRACE_ERROR)
            << "invalid \"recursive\" attribute: " << getProperty(FSS_PLUGIN_PROPERTY_RECURSIVE) << FSS_END;
        return FSS_PLUGIN_ERROR_INVALID_RECURSIVE;
    }
    return 0;
}

const wchar_t* FileInfoMatch::getOptionalProperty(const wchar_t* name, const wchar_t* defaultValue) const {
    return optionalProperty(*this, name, defaultValue);
}

long FileInfoMatch::findMatchingFile(const wchar_t* i_Name, const wchar_t* i_RootPath, bool recursive,
                                     bool& found) const {
    Trace trace(tracer(), "FileInfoMatch::findMatchingFile(const wchar_t *, const wchar_t *, bool, bool &)");
    found = false;
    FSS_ASSERT(i_Name != NULL, kSourceFile);
    FSS_ASSERT(i_RootPath != NULL, kSourceFile);

    const wchar_t* fieldName = getProperty(FSS_PLUGIN_PROPERTY_FIELD);
    const PluginSDK::StringVector values = valueList(getProperty(FSS_PLUGIN_PROPERTY_VALUES));

    SearchRequest request = rootedSearch(*QueryConfiguration::get(), i_RootPath, recursive, nameTest(i_Name),
                                         FsLinkSelection::NonLinks, kSourceFile);
    request.readerAssertion = "fsResultSetReader != 0";
    request.shape.fields = FsAnswerShape::Fields::Read;

    // An unknown field is an error only once a record is there to compare.
    const FieldRow* field = findField(fieldName);
    std::vector<ValueTest> tests;
    if (field != nullptr)
        for (int i = 0; i < values.size(); ++i)
            tests.push_back(readValue(*field, values[i]()));
    // The scanner compares on its threads and hands over only the equal records, unless each
    // comparison is traced: the trace then names every record compared, as it always has. The
    // query text stays the name test.
    const bool traceComparisons = tracer()->enabled(TRACE_PROGRESS);
    if (field != nullptr && !traceComparisons)
        request.narrowing = equalityClause(*field, tests);

    long code = 0;
    const long searchCode = runSearch(request, [&](const FsFileInfo& record) {
        if (traceComparisons)
            FSS_TRACE(trace, TRACE_PROGRESS) << "making a comparison with file " << record.getName()
                                             << " on path " << record.getPath() << FSS_END;
        if (field == nullptr) {
            FSS_TRACE(trace, TRACE_ERROR) << "unsupported field" << FSS_END;
            code = FSS_PLUGIN_ERROR_UNSUPPORTED_FIELD;
            return false;
        }
        for (size_t i = 0; i < tests.size() && !found; ++i)
            found = valueMatches(*field, record, tests[i], trace);
        return !found;
    });
    return searchCode != 0 ? searchCode : code;
}

} // namespace FssPlugin
