#include "PropertyTable.h"

#include "TextEncoding.h"

#include "plugin/StringVector.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace host {

namespace {

const char* const kRequired = "(required)";
const char* const kBoolean = "true|false";

const PropertyInfo kName = {
    L"name", "NAME", kRequired, false, "the file name to look for, a glob (* ? [...])", nullptr};
const PropertyInfo kRootPath = {
    L"rootPath", "DIR", "*", false, "the directory searched; * is every mounted file system from /", nullptr};
const PropertyInfo kRecursive = {L"recursive",
                                 kBoolean,
                                 "true",
                                 false,
                                 "true: the whole tree below; false: only the entries directly in it",
                                 "the expression refuses it"};
const PropertyInfo kAppendFileName = {
    L"appendFileName",    kBoolean, "false", false, "true: full file paths instead of their directories",
    "it is read as false"};
const PropertyInfo kPath = {L"path", "FILE", kRequired, false, "the file to read", nullptr};
const PropertyInfo kTrim = {L"trim",
                            kBoolean,
                            "true",
                            false,
                            "false keeps the text as read, white space included",
                            "the expression refuses it"};
const PropertyInfo kFileType = {L"fileType",
                                "utf8|native",
                                "native",
                                false,
                                "utf8 reads the file as UTF-8; native in the locale's encoding",
                                "the file is read as native"};
const PropertyInfo kAbsolutePath = {L"absolutePath",        "PATH", kRequired, false,
                                    "the path of the link", nullptr};
const PropertyInfo kListRoot = {L"rootPath", "DIR", kRequired, false, "the directory searched", nullptr};

const std::vector<ExpressionInfo> kExpressions = {
    {L"FindFilePath",
     "the directories (or paths) of the files of a name; links are left out",
     {kName, kRootPath, kRecursive, kAppendFileName},
     "fss FindFilePath name=hosts rootPath=/etc"},
    {L"FindFilePathEx",
     "FindFilePath for several names, include and exclude lists and a filter",
     {{L"name", "NAME", "(name or names)", false, "one file name, a glob; not beside names", nullptr},
      {L"names", "NAME", "(name or names)", true, "file names, globs", nullptr},
      {L"includeDirectories", "DIR", "includeDirectory settings, else $local::*", true,
       "the directories searched; $local::* is every local file system", nullptr},
      {L"excludeDirectories", "DIR", "excludeDirectory settings", true, "directories left out", nullptr},
      {L"filter", "FILTER", "the filter setting", false,
       "a condition on the files found, such as [SIZE] > 1024 (fss help filter); empty: none", nullptr},
      kRecursive,
      kAppendFileName},
     "fss FindFilePathEx names=hosts names=hostname includeDirectories=/etc recursive=false"},
    {L"FileInfoMatch",
     "true when a file of the name has one of the values in the field",
     {kName,
      {L"field", "size|inode|ctime|atime|mtime", kRequired, false,
       "the attribute compared: size in bytes, inode number, or a time in seconds since the epoch",
       "the expression refuses it once it finds a file of the name, else answers false"},
      {L"values", "NUMBER", kRequired, true, "the values compared, decimal", nullptr},
      kRootPath,
      kRecursive},
     "fss FileInfoMatch name=hostname rootPath=/etc recursive=false field=size values=7 values=8"},
    {L"ReadFile",
     "the text of a file, trimmed",
     {kPath, kTrim, kFileType},
     "fss ReadFile path=/etc/hostname"},
    {L"ReadFileEx",
     "the lines of a file, one entry each",
     {kPath, kTrim, kFileType},
     "fss ReadFileEx path=/etc/hosts"},
    {L"PropertyValue",
     "the value after the first = of the last line that holds propertyName anywhere",
     {kPath,
      {L"propertyName", "TEXT", kRequired, false, "the text looked for: NAME also matches VERSION_NAME",
       nullptr},
      kFileType},
     "fss PropertyValue path=/etc/os-release propertyName=VERSION_ID"},
    {L"ShortcutExist",
     "true when the path is a symbolic link",
     {kAbsolutePath},
     "fss ShortcutExist absolutePath=/etc/localtime"},
    {L"ShortcutInfo",
     "the text stored in a symbolic link",
     {kAbsolutePath,
      {L"field", "target|description", kRequired, false, "either answers the text stored in the link",
       "the expression refuses it"}},
     "fss ShortcutInfo absolutePath=/etc/localtime field=target"},
    {L"ShortcutList",
     "the symbolic links below a directory",
     {kListRoot, kRecursive},
     "fss ShortcutList rootPath=/etc recursive=false"},
    {L"ShortcutTargetList",
     "the targets of the symbolic links below a directory",
     {kListRoot, kRecursive},
     "fss ShortcutTargetList rootPath=/etc recursive=false"},
};

const char* const kProviders = "provider_standard|provider_cache|provider_remote_cache";

const std::vector<PropertyInfo> kSettings = {
    {L"maxDataAge", "MINUTES", "60", false, "how old the data of an index may be when it answers",
     "the default is used"},
    {L"maxQueryTime", "SECONDS", "1800", false, "the longest a search may run before it answers a time-out",
     "the default is used"},
    {L"includeDirectory", "DIR", "(none)", true, "the directories FindFilePathEx searches by default",
     nullptr},
    {L"excludeDirectory", "DIR", "(none)", true, "directories that no search enters", nullptr},
    {L"includeFileSystem", "FSTYPE", "(none)", true,
     "file-system types searched although left out by default (proc, sysfs and other pseudo file systems)",
     nullptr},
    {L"excludeFileSystem", "FSTYPE", "(none)", true, "file-system types never searched (nfs, tmpfs, ...)",
     nullptr},
    {L"filter", "FILTER", "(none)", false, "the filter of every FindFilePathEx search without one", nullptr},
    {L"assumeAutoFS", "local|remote|other", "(none)", false,
     "what an automounted file system not yet mounted is taken for", "automounts are not assumed to be any"},
    {L"provider", kProviders, "the scanner configuration's, else provider_cache", false,
     "provider_standard walks for every search; provider_cache keeps an index in memory and follows "
     "changes; provider_remote_cache keeps it in a file that later runs reuse",
     "the plug-in refuses it and keeps the provider it would have used"},
};

const std::vector<PropertyInfo> kScannerKeys = {
    {L"provider", kProviders, "provider_cache", false, "the provider when the host's settings name none",
     nullptr},
    {L"threads", "NUMBER", "the usable processors", false, "threads a walk or an index answer may use",
     nullptr},
    {L"cacheDirectory", "DIR", "$XDG_CACHE_HOME/fss, ~/.cache/fss; /var/cache/fss for root", false,
     "where provider_remote_cache keeps its index files", nullptr},
    {L"cacheMaxBytes", "NUMBER", "256M", false,
     "the most its index files may hold together (K, M, G; 0: none)", nullptr},
    {L"queryTimeLimit", "NUMBER", "(none)", false, "the longest any query may run, in milliseconds", nullptr},
    {L"followChanges", "auto|fanotify|inotify|off", "auto", false,
     "how provider_cache follows changes after its walk; off answers within maxDataAge", nullptr},
    {L"changeBatchLimit", "NUMBER", "50000", false,
     "changed entries looked at one by one in a batch; past it their directories are walked again", nullptr},
    {L"maxWatches", "NUMBER", "50%", false,
     "inotify watches provider_cache may place: a count, or a share of the user's limit", nullptr},
    {L"hostLifetime", "short|long", "short", false,
     "short: provider_cache answers a scope's first query by a walk alone and indexes it from the "
     "second; long: from the first",
     nullptr},
};

// Properties that two expressions read under different names for the same thing.
const std::pair<const wchar_t*, const wchar_t*> kCounterparts[] = {
    {L"rootPath", L"includeDirectories"},
    {L"path", L"absolutePath"},
};

std::wstring lowered(const std::wstring& text) {
    std::wstring out = text;
    for (auto& c : out)
        c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
    return out;
}

// Levenshtein distance: the fewest insertions, deletions and replacements that turn a into b,
// computed in one row instead of a full matrix. After step i, row[j] is the distance between the
// first i characters of a and the first j of b. For "ab" and "b" the row goes from 0 1 to 1 1 to 2
// 1, so the result is 1.
size_t editDistance(const std::wstring& a, const std::wstring& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // Here row[j] still belongs to the previous step and row[j - 1] to the current one.
            // The old value is saved because the next column needs it as its diagonal.
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The candidate nearest to `given`, letter case aside, or null when none is near enough to be
// what was meant.
template <typename Candidates, typename NameOf>
auto closest(const Candidates& candidates, const std::wstring& given, NameOf nameOf)
    -> decltype(&*candidates.begin()) {
    const std::wstring key = lowered(given);
    decltype(&*candidates.begin()) best = nullptr;
    size_t bestDistance = std::max<size_t>(2, key.size() / 3) + 1; // nearer than this, or no suggestion
    for (const auto& candidate : candidates) {
        const size_t distance = editDistance(key, lowered(nameOf(candidate)));
        if (distance < bestDistance) {
            best = &candidate;
            bestDistance = distance;
        }
    }
    return best;
}

std::string quoted(const std::wstring& text) { return "\"" + toOutputBytes(text) + "\""; }

std::vector<std::wstring> words(const char* accepts) {
    std::vector<std::wstring> out;
    std::wstring word;
    for (const char* c = accepts;; ++c) {
        if (*c == '|' || *c == '\0') {
            out.push_back(word);
            word.clear();
            if (*c == '\0')
                break;
        } else {
            word.push_back(static_cast<wchar_t>(*c));
        }
    }
    return out;
}

bool isFixedSet(const char* accepts) { return std::strchr(accepts, '|') != nullptr; }

// "true or false", "size, inode, ctime, atime or mtime".
std::string alternatives(const std::vector<std::wstring>& choices) {
    std::string out;
    for (size_t i = 0; i < choices.size(); ++i) {
        if (i > 0)
            out += i + 1 == choices.size() ? " or " : ", ";
        out += toOutputBytes(choices[i]);
    }
    return out;
}

// "NAME "VALUE" is none of ...; did you mean ...?; CONSEQUENCE", or empty for a value in the set.
std::string outsideSet(const PropertyInfo& property, const std::wstring& value) {
    const std::vector<std::wstring> choices = words(property.accepts);
    if (std::find(choices.begin(), choices.end(), value) != choices.end())
        return {};
    std::string text =
        toOutputBytes(property.name) + " " + quoted(value) + " is " +
        (choices.size() == 2 ? "neither " + toOutputBytes(choices[0]) + " nor " + toOutputBytes(choices[1])
                             : "none of " + alternatives(choices));
    if (const std::wstring* near = closest(choices, value, [](const std::wstring& word) { return word; }))
        text += " (did you mean " + quoted(*near) + "?)";
    if (property.otherwise != nullptr)
        text += "; " + std::string(property.otherwise);
    return text;
}

// A decimal entry the expression reads in part only, or not at all.
std::string partlyRead(const std::wstring& entry, bool sizeField) {
    if (!entry.empty() &&
        std::all_of(entry.begin(), entry.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }))
        return {};
    wchar_t* end = nullptr;
    const long number = std::wcstol(entry.c_str(), &end, 10);
    std::string text = "values entry " + quoted(entry);
    if (end == entry.c_str())
        return text +
               (sizeField ? " is not a number; it matches nothing" : " is not a number; it is read as 0");
    return text + " is read as " + std::to_string(number) +
           " (values are decimal: sizes in bytes, times in seconds since the epoch)";
}

bool isCanonicalInteger(const std::wstring& value) {
    if (value.empty())
        return false;
    wchar_t* end = nullptr;
    errno = 0;
    const long number = std::wcstol(value.c_str(), &end, 10);
    return errno == 0 && *end == L'\0' && number >= INT_MIN && number <= INT_MAX &&
           std::to_wstring(number) == value;
}

const PropertyInfo* findIn(const std::vector<PropertyInfo>& properties, const std::wstring& name) {
    for (const auto& property : properties)
        if (name == property.name)
            return &property;
    return nullptr;
}

// Where no near name fits: the property this expression reads for the same thing, or the
// expressions that read the one given.
std::string readElsewhere(const ExpressionInfo& expression, const std::wstring& name) {
    for (const auto& [first, second] : kCounterparts) {
        const wchar_t* other = name == first ? second : name == second ? first : nullptr;
        if (other == nullptr)
            continue;
        if (const PropertyInfo* instead = findIn(expression.properties, other))
            return "; it reads " + quoted(instead->name) + " instead" +
                   (std::strcmp(instead->defaultText, kRequired) == 0
                        ? ", which it requires"
                        : std::string(" (default: ") + instead->defaultText + ")");
    }
    std::string readers;
    for (const auto& candidate : kExpressions)
        if (findIn(candidate.properties, name) != nullptr)
            readers += (readers.empty() ? "" : ", ") + toOutputBytes(candidate.name);
    if (!readers.empty())
        return " (" + readers + " read" + (readers.find(',') == std::string::npos ? "s" : "") + " it)";
    return " (fss help " + toOutputBytes(expression.name) + " lists its properties)";
}

void writeTable(std::FILE* output, const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths(rows.front().size(), 0);
    for (const auto& row : rows)
        for (size_t column = 0; column < row.size(); ++column)
            widths[column] = std::max(widths[column], row[column].size());
    for (const auto& row : rows) {
        std::string line = " ";
        for (size_t column = 0; column + 1 < row.size(); ++column)
            line += " " + row[column] + std::string(widths[column] - row[column].size() + 1, ' ');
        std::fprintf(output, "%s %s\n", line.c_str(), row.back().c_str());
    }
}

std::vector<std::vector<std::string>> propertyRows(const char* heading,
                                                   const std::vector<PropertyInfo>& properties) {
    std::vector<std::vector<std::string>> rows = {{heading, "accepts", "default", "list", "meaning"}};
    for (const auto& property : properties)
        rows.push_back({toOutputBytes(property.name), property.accepts, property.defaultText,
                        property.list ? "yes" : "no", property.meaning});
    return rows;
}

} // namespace

const std::vector<ExpressionInfo>& expressionTable() { return kExpressions; }

const ExpressionInfo* findExpressionInfo(const std::wstring& name) {
    for (const auto& expression : kExpressions)
        if (name == expression.name)
            return &expression;
    return nullptr;
}

std::wstring closestName(const std::vector<std::wstring>& names, const std::wstring& given) {
    const std::wstring* near = closest(names, given, [](const std::wstring& name) { return name; });
    return near != nullptr && *near != given ? *near : std::wstring();
}

const PropertyInfo* closestProperty(const ExpressionInfo& expression, const std::wstring& given) {
    return closest(expression.properties, given,
                   [](const PropertyInfo& property) { return std::wstring(property.name); });
}

std::vector<std::string> propertyWarnings(const std::wstring& expressionName,
                                          const std::vector<NamedValue>& properties) {
    std::vector<std::string> warnings;
    const ExpressionInfo* expression = findExpressionInfo(expressionName);
    if (expression == nullptr)
        return warnings;
    const std::string prefix = toOutputBytes(expressionName) + ": ";
    const auto given = [&](const wchar_t* name) -> const std::wstring* {
        for (const auto& property : properties)
            if (property.first == name)
                return &property.second;
        return nullptr;
    };
    for (const auto& [name, value] : properties) {
        const PropertyInfo* known = findIn(expression->properties, name);
        if (known == nullptr) {
            std::string warning = prefix + "property " + quoted(name) + " is not read by this expression";
            if (const PropertyInfo* near = closestProperty(*expression, name))
                warning += "; did you mean " + quoted(near->name) + "?";
            else
                warning += readElsewhere(*expression, name);
            warnings.push_back(warning);
        } else if (!known->list && value.find(PluginSDK::LIST_SEPARATOR) != std::wstring::npos) {
            warnings.push_back(prefix + "property " + quoted(name) +
                               " is not a list; its values are passed joined into one text");
        } else if (isFixedSet(known->accepts)) {
            const std::string problem = outsideSet(*known, value);
            if (!problem.empty())
                warnings.push_back(prefix + problem);
        } else if (std::strcmp(known->accepts, "NUMBER") == 0) {
            const std::wstring* field = given(L"field");
            const bool sizeField = field != nullptr && *field == L"size";
            PluginSDK::StringVector entries;
            PluginSDK::VectorString::toVector(value.c_str(), entries);
            for (int i = 0; i < entries.size(); ++i) {
                const std::string problem = partlyRead(entries[i].str(), sizeField);
                if (!problem.empty())
                    warnings.push_back(prefix + problem);
            }
        }
    }
    return warnings;
}

const std::vector<PropertyInfo>& settingTable() { return kSettings; }

const std::vector<PropertyInfo>& scannerKeyTable() { return kScannerKeys; }

std::string settingProblem(const std::wstring& key, const std::wstring& value) {
    const PropertyInfo* setting = findIn(kSettings, key);
    if (setting == nullptr) {
        std::string text = quoted(key) + " is not a setting of the plug-in, which refuses it";
        if (const PropertyInfo* near =
                closest(kSettings, key, [](const PropertyInfo& s) { return std::wstring(s.name); }))
            return text + "; did you mean " + quoted(near->name) + "?";
        return text + " (fss help settings lists them)";
    }
    if (isFixedSet(setting->accepts))
        return outsideSet(*setting, value);
    const bool count =
        std::strcmp(setting->accepts, "MINUTES") == 0 || std::strcmp(setting->accepts, "SECONDS") == 0;
    if (count && !isCanonicalInteger(value))
        return toOutputBytes(key) + " " + quoted(value) + " is not a whole number of " +
               (setting->accepts[0] == 'M' ? "minutes" : "seconds") + " (digits, no sign or unit); " +
               setting->otherwise + ", " + setting->defaultText;
    return {};
}

void writeExpressionList(std::FILE* output) {
    std::fputs("Expressions (fss help EXPRESSION shows its properties):\n", output);
    for (const auto& expression : kExpressions)
        std::fprintf(output, "  %-20s %s\n", toOutputBytes(expression.name).c_str(), expression.summary);
    std::fputs("\nAlso: fss help filter (the filter language), fss help settings (the settings).\n", output);
}

void writeExpressionHelp(std::FILE* output, const ExpressionInfo& expression) {
    std::fprintf(output, "%s: %s\n\n", toOutputBytes(expression.name).c_str(), expression.summary);
    writeTable(output, propertyRows("property", expression.properties));
    std::fprintf(output, "\nExample: %s\n", expression.example);
}

void writeSettingsHelp(std::FILE* output) {
    std::fputs("Settings of the plug-in (--set KEY=VALUE, or section [FSScanner] of --config FILE):\n\n",
               output);
    writeTable(output, propertyRows("setting", kSettings));
    std::fputs("\nKeys of the scanner configuration (section [fscanner] of --scanner-config FILE):\n\n",
               output);
    writeTable(output, propertyRows("key", kScannerKeys));
}

} // namespace host
