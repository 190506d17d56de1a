/*
 * Runs a scan through a loaded provider and asks GNU find the same question, turning both answers
 * into sorted Record lists that a test can compare directly. loadProvider comes first, then run
 * with a Scan, which fills an FsQuery, times runQuery and copies the rows out of the result set.
 * On the other side findRecords builds a shell command and hands its output to parseRecords. Both
 * paths end a directory with "/" and sort with the same operator<, so the order in which files
 * were found does not matter.
 */
#include "ScanTestSupport.h"

#include "base/LosslessText.h"
#include "fs/FsLoader.h"
#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"
#include "support/TempTree.h"

#include <algorithm>
#include <chrono>
#include <tuple>

namespace scantest {

// Keys of any section but "fscanner" get the default, even when the map holds the same key. The
// default becomes a std::string, so it must not be null when it is needed.
std::string MapConfig::getValue(const char* section, const char* key, const char* defaultValue) const {
    const auto found = m_Values.find(key);
    if (std::string(section) == "fscanner" && found != m_Values.end())
        return found->second;
    return defaultValue;
}

LoadedProvider loadProvider(const std::string& name, std::map<std::string, std::string> settings) {
    LoadedProvider loaded;
    if (settings.count("cacheDirectory") == 0) {
        loaded.cache = std::make_unique<support::TempTree>();
        settings["cacheDirectory"] = loaded.cache->path("cache");
    }
    // The provider is given a plain pointer to this configuration. It stays valid when the struct
    // is moved, as the object is on the heap, and members are destroyed in reverse order, so the
    // provider goes before its configuration and cache.
    loaded.config = std::make_unique<MapConfig>(std::move(settings));
    loaded.provider.reset(FsLoader::loadFsProvider(name.c_str(), loaded.config.get()));
    return loaded;
}

bool Record::operator<(const Record& other) const {
    return std::tie(directory, name, link, size, inode, modifyTime) <
           std::tie(other.directory, other.name, other.link, other.size, other.inode, other.modifyTime);
}

bool Record::operator==(const Record& other) const {
    return std::tie(directory, name, link, size, inode, modifyTime) ==
           std::tie(other.directory, other.name, other.link, other.size, other.inode, other.modifyTime);
}

std::ostream& operator<<(std::ostream& out, const Record& record) {
    return out << record.directory << record.name << (record.link ? " (link)" : "") << " size " << record.size
               << " inode " << record.inode << " mtime " << record.modifyTime;
}

namespace {

std::wstring wide(const std::string& bytes) { return base::bytesToWide(bytes); }

// A name without a byte form becomes a placeholder, so it shows up as a differing record instead
// of ending the scan.
std::string bytes(const wchar_t* text) { return base::wideToBytes(text).value_or("<unrepresentable>"); }

} // namespace

Answer run(FsProvider& provider, const Scan& scan) {
    FsQuery query;
    query.setAssumeAutoFSDriveType(scan.automount);
    for (const PathFlag& include : scan.includes)
        query.addIncludePath(wide(include.path).c_str(), include.recursive);
    for (const PathFlag& exclude : scan.excludes)
        query.addExcludePath(wide(exclude.path).c_str(), exclude.recursive);
    for (const std::string& type : scan.includeFileSystems)
        query.addIncludeFileSystem(wide(type).c_str());
    for (const std::string& type : scan.excludeFileSystems)
        query.addExcludeFileSystem(wide(type).c_str());
    query.setQuery(scan.query.c_str());
    FsAnswerShape shape;
    if (!scan.readsFields)
        shape.fields = FsAnswerShape::Fields::NotRead;
    query.shapeAnswer(shape);

    FsResultSet_OnVector resultSet;
    Answer answer;
    const auto start = std::chrono::steady_clock::now();
    answer.code = provider.runQuery(resultSet.getWriter(), query, scan.maxDataAge, scan.maxQueryTime);
    answer.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::unique_ptr<FsResultSetReader> reader(resultSet.getReader());
    reader->reset();
    FsFileInfo info;
    // Rows are read whatever code runQuery gave; a caller that cares must check answer.code
    // itself.
    while (reader->getNext(info)) {
        Record record;
        record.directory = bytes(info.getPath());
        record.name = bytes(info.getName());
        record.link = (info.getAttr() & FS_ATTRIBUTE_LINK) != 0;
        if (scan.readsFields) {
            record.size = info.getSize();
            record.inode = info.getINode();
            record.modifyTime = info.getLastModifyTime();
        }
        answer.records.push_back(std::move(record));
    }
    std::sort(answer.records.begin(), answer.records.end());
    return answer;
}

std::wstring nameQuery(const std::wstring& pattern) {
    std::wstring text = L"[FILENAME]==\"";
    // A quote or backslash gets a backslash before it, so the pattern a"b gives
    // [FILENAME]=="a\"b".
    for (const wchar_t c : pattern) {
        if (c == L'"' || c == L'\\')
            text.push_back(L'\\');
        text.push_back(c);
    }
    return text + L"\"";
}

// Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped quote
// and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (const char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::vector<Record> findRecords(const std::string& arguments, const std::string& prefix) {
    // find binds "and" tighter than -o, so arguments with -o need parentheses of their own or the
    // type test and -printf apply to the last alternative only. Error messages are discarded.
    return parseRecords(support::commandOutput(prefix + " find " + arguments + " ! -type d -printf '" +
                                               kRecordFormat + "' 2>/dev/null"));
}

std::vector<Record> parseRecords(const std::string& output) {
    std::vector<Record> records;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\0', start);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(start, end - start);
        start = end + 1;
        // The name may hold tabs; the directory and the fields after the name do not.
        const size_t first = line.find('\t');
        size_t fields[4];
        size_t at = line.size();
        // Finds the last four tabs from the right, before type, size, inode and time. With
        // directory /t and a name of a, tab, b, the first tab is at 2 and fields[0] at 6, so the
        // name is the 3 characters from 3.
        for (int k = 3; k >= 0; --k)
            fields[k] = at = line.rfind('\t', at - 1);
        Record record;
        record.directory = line.substr(0, first);
        if (record.directory.back() != '/')
            record.directory.push_back('/');
        record.name = line.substr(first + 1, fields[0] - first - 1);
        record.link = line.substr(fields[0] + 1, fields[1] - fields[0] - 1) == "l";
        record.size = std::stoull(line.substr(fields[1] + 1, fields[2] - fields[1] - 1));
        // Cut to 32 bits, the width of Record::inode; larger inode numbers keep their low half.
        record.inode =
            static_cast<uint32_t>(std::stoull(line.substr(fields[2] + 1, fields[3] - fields[2] - 1)));
        // find prints seconds with a fraction; stoll stops at the point, so 1700000000.75 becomes
        // 1700000000.
        record.modifyTime = static_cast<int32_t>(std::stoll(line.substr(fields[3] + 1)));
        records.push_back(std::move(record));
    }
    std::sort(records.begin(), records.end());
    return records;
}

} // namespace scantest
