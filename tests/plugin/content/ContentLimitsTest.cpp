// The content expressions on texts of any size and on files that fail or must not be read: what
// they hold in memory, what they leave behind, and how they answer when memory or a read fails.
#include "ContentSupport.h"

#include "support/ScannerConfiguration.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <fstream>
#include <malloc.h>
#include <sstream>
#include <string>
#include <vector>

#include <sys/klog.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count of the bytes its allocator has handed out and not taken back.
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#define FSS_UNDER_SANITIZER 1
#else
#define FSS_UNDER_SANITIZER 0
#endif

namespace {

using content::evaluate;
using content::Properties;
using support::wide;

// A sanitizer reserves terabytes of address space, keeps freed memory in quarantine and pads
// every allocation, so neither an address-space limit nor a peak of resident memory says
// anything about the plug-in there.
constexpr bool kUnderSanitizer = FSS_UNDER_SANITIZER != 0;

struct Expression {
    const wchar_t* name;
    bool utf8;
};

const std::vector<Expression>& everyExpressionAndMode() {
    static const std::vector<Expression> all = {
        {L"ReadFile", false},  {L"ReadFile", true},       {L"ReadFileEx", false},
        {L"ReadFileEx", true}, {L"PropertyValue", false}, {L"PropertyValue", true},
    };
    return all;
}

std::string label(const Expression& expression) {
    return support::narrow(expression.name) + (expression.utf8 ? " utf8" : " native");
}

Properties propertiesFor(const Expression& expression, const std::string& path, Properties extra = {}) {
    Properties properties = content::withPath(path);
    if (std::wstring(expression.name) == L"PropertyValue")
        properties.emplace_back(L"propertyName", L"key");
    if (expression.utf8)
        properties.emplace_back(L"fileType", L"utf8");
    properties.insert(properties.end(), extra.begin(), extra.end());
    return properties;
}

// About `bytes` bytes of property lines, the last one naming "key".
std::string propertyLines(size_t bytes) {
    std::string text;
    text.reserve(bytes + 100);
    for (int i = 0; text.size() < bytes; ++i)
        text += "name" + std::to_string(i) + " = a value of some length for line " + std::to_string(i) + "\n";
    return text + "key = last\n";
}

// "lines": 24 MiB of property lines; "long": one line as large, which is PropertyValue's value too.
void writeLargeTexts(support::TempTree& tree) {
    tree.write("lines", propertyLines(24u << 20));
    tree.write("long", "key=" + std::string(24u << 20, 'v') + "\n");
}

// Where the child's peak of resident memory starts: the fork inherits the parent's, so it is
// reset to what the child holds now. False where the system cannot.
bool resetPeakMemory() {
    std::ofstream clearRefs("/proc/self/clear_refs");
    clearRefs << "5";
    clearRefs.close();
    return !clearRefs.fail();
}

long peakKib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Bytes the result holds: its wide characters and, for a vector, its entries.
size_t resultBytes(bool vector, const PluginSDK::String& scalar, const PluginSDK::StringVector& entries) {
    if (!vector)
        return static_cast<size_t>(scalar.length()) * sizeof(wchar_t);
    size_t bytes = static_cast<size_t>(entries.size()) * sizeof(PluginSDK::String);
    for (int i = 0; i < entries.size(); ++i)
        bytes += static_cast<size_t>(entries[i].length()) * sizeof(wchar_t);
    return bytes;
}

// One evaluation in the child's own host; answers "code peak_kib result_bytes".
std::string measureInChild(const Expression& expression, const std::string& path) {
    support::PluginHost host;
    if (!resetPeakMemory())
        return "no-peak-reset";
    PluginSDK::Expression* object = host.create(expression.name, propertiesFor(expression, path));
    const long before = peakKib();
    PluginSDK::String scalar;
    PluginSDK::StringVector entries;
    const long code =
        object->isVectorResult() ? object->getVectorResult(entries) : object->getScalarResult(scalar);
    const long peak = peakKib() - before;
    const size_t bytes = resultBytes(object->isVectorResult(), scalar, entries);
    host.plugin().destroyExpression(object);
    return std::to_string(code) + " " + std::to_string(peak) + " " + std::to_string(bytes);
}

TEST(ContentLimits, PeakMemoryStaysWithinTheResultAndAFewPieces) {
    if (kUnderSanitizer)
        GTEST_SKIP() << "resident memory under a sanitizer is the sanitizer's";
    support::TempTree tree;
    writeLargeTexts(tree);
    for (const char* file : {"lines", "long"}) {
        for (const auto& expression : everyExpressionAndMode()) {
            SCOPED_TRACE(label(expression) + " " + file);
            const auto answer =
                content::runInChild([&] { return measureInChild(expression, tree.path(file)); });
            ASSERT_TRUE(answer.has_value()) << "the evaluation hung or crashed";
            if (*answer == "no-peak-reset")
                GTEST_SKIP() << "this system cannot reset the peak of resident memory";
            std::istringstream fields(*answer);
            long code = 1;
            double peakKib = 0;
            double bytes = 0;
            fields >> code >> peakKib >> bytes;
            ASSERT_EQ(code, 0);
            const double peak = peakKib * 1024;
            const double sixteenMiB = 16.0 * 1024 * 1024;
            if (std::wstring(expression.name) == L"PropertyValue" && std::string(file) == "lines") {
                EXPECT_LE(peak, sixteenMiB) << "a search streams, whatever the file's size";
            } else {
                EXPECT_GT(bytes, 64.0 * 1024 * 1024) << "the whole text is the result";
                EXPECT_LE(peak, 1.25 * bytes + sixteenMiB) << "result " << bytes << " bytes";
            }
        }
    }
}

size_t heapInUse() {
#if FSS_UNDER_SANITIZER
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

TEST(ContentLimits, NothingOfAnEvaluationStaysBehind) {
    support::TempTree tree;
    tree.write("small", "key=1\n");
    tree.write("large", propertyLines(4u << 20));
    support::PluginHost host;
    for (const auto& expression : everyExpressionAndMode()) {
        SCOPED_TRACE(label(expression));
        // The first evaluation on this thread sets up what lives as long as the thread does.
        ASSERT_EQ(host.evaluate(expression.name, propertiesFor(expression, tree.path("small"))).code, 0);
        for (const Properties& trim : {Properties{}, Properties{{L"trim", L"false"}}}) {
            const size_t before = heapInUse();
            ASSERT_EQ(
                host.evaluate(expression.name, propertiesFor(expression, tree.path("large"), trim)).code, 0);
            const size_t after = heapInUse();
            EXPECT_LT(after, before + (256u << 10)) << "kept " << after - before << " bytes";
        }
    }
}

// Ends the process's address space 48 MiB above what it already uses; false where it cannot.
bool limitAddressSpace() {
    std::ifstream statm("/proc/self/statm");
    unsigned long pages = 0;
    statm >> pages;
    const rlim_t used = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
    const rlimit limit{used + (48u << 20), used + (48u << 20)};
    return pages != 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
}

// Evaluates in a child whose address space ends a little above what it already uses.
std::string evaluateWithLittleMemory(const Expression& expression, const Properties& properties) {
    support::PluginHost host;
    if (!limitAddressSpace())
        return "no-limit";
    return support::narrow(content::summary(evaluate(host, expression.name, properties)));
}

TEST(ContentLimits, AnAllocationThatFailsAnswersTheOpenFailureCode) {
    if (kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer's allocator reports exhaustion itself instead of failing an allocation";
    // 24 MB of text is 96 MB of wide characters, beyond the child's limit; PropertyValue needs as
    // much only for a value that large.
    support::TempTree tree;
    writeLargeTexts(tree);
    for (const auto& expression : everyExpressionAndMode()) {
        const bool search = std::wstring(expression.name) == L"PropertyValue";
        const std::string path = tree.path(search ? "long" : "lines");
        for (const Properties& trim : {Properties{}, Properties{{L"trim", L"false"}}}) {
            if (search && !trim.empty())
                continue;
            SCOPED_TRACE(label(expression) + (trim.empty() ? "" : " trim false"));
            const auto answer = content::runInChild(
                [&] { return evaluateWithLittleMemory(expression, propertiesFor(expression, path, trim)); });
            ASSERT_TRUE(answer.has_value()) << "the evaluation aborted or hung";
            if (*answer == "no-limit")
                GTEST_SKIP() << "cannot limit the address space here";
            // As an open failure: an empty text, and for ReadFileEx what an empty text gives.
            const std::wstring entries =
                std::wstring(expression.name) == L"ReadFileEx" && !trim.empty() ? L"1" : L"0";
            EXPECT_EQ(wide(*answer), L"-12007||" + entries + L"|Not enough memory to read the file");
        }
    }
}

// `files` files in a directory whose path is nearly as long as a path may be: each full path is
// some 16 KB of wide text. Answers the directory.
std::string filesWithLongPaths(const support::TempTree& tree, int files) {
    std::string directory = tree.root();
    while (directory.size() < 3950) {
        directory += "/" + std::string(std::min<size_t>(200, 3950 - directory.size()), 'd');
        if (::mkdir(directory.c_str(), 0755) != 0)
            return {};
    }
    for (int i = 0; i < files; ++i)
        std::ofstream(directory + "/f" + std::to_string(i));
    return directory;
}

// The searches under the same limit, by every provider: a result larger than the room left
// answers the failed query's code, and the host's next search is answered as usual.
TEST(ContentLimits, ASearchBeyondTheLimitFailsAndTheNextOneIsAnswered) {
    if (kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer's allocator reports exhaustion itself instead of failing an allocation";
    support::TempTree tree({"small/only-here"});
    // 6000 full paths: 96 MB of wide text, twice the child's room.
    const std::string deep = filesWithLongPaths(tree, 6000);
    ASSERT_FALSE(deep.empty());
    for (const char* provider : {"provider_standard", "provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        const auto answer = content::runInChild([&] {
            // One walking thread and one heap: the room left is the search's, not that of the
            // threads' stacks and heaps.
            ::mallopt(M_ARENA_MAX, 1);
            const support::ScannerConfiguration scanner("[fscanner]\nthreads = 1\n");
            support::PluginHost host;
            host.set(L"provider", wide(provider));
            host.initialize();
            if (!limitAddressSpace())
                return std::string("no-limit");
            const content::Outcome broad =
                evaluate(host, L"FindFilePath",
                         {{L"name", L"*"}, {L"rootPath", wide(deep)}, {L"appendFileName", L"true"}});
            const content::Outcome next = evaluate(
                host, L"FindFilePath", {{L"name", L"only-here"}, {L"rootPath", wide(tree.path("small"))}});
            return std::to_string(broad.code) + " entries " + std::to_string(broad.entries.size()) +
                   (broad.texts(1).empty() ? " unexplained" : " explained") + ", then " +
                   support::narrow(content::summary(next));
        });
        ASSERT_TRUE(answer.has_value()) << "the search aborted or hung";
        if (*answer == "no-limit")
            GTEST_SKIP() << "cannot limit the address space here";
        EXPECT_EQ(*answer, "-12012 entries 0 explained, then 0||1");
    }
}

TEST(ContentLimits, AReadErrorAnswersTheOpenFailureCode) {
    // The process's own memory reads as a file whose first bytes are not mapped: EIO.
    support::PluginHost host;
    for (const auto& expression : everyExpressionAndMode()) {
        SCOPED_TRACE(label(expression));
        const auto outcome = evaluate(host, expression.name,
                                      propertiesFor(expression, "/proc/self/mem", {{L"trim", L"false"}}));
        EXPECT_EQ(outcome.code, -12007);
        const bool lines = std::wstring(expression.name) == L"ReadFileEx";
        EXPECT_EQ(outcome.scalar, L"");
        EXPECT_EQ(outcome.entries, lines ? std::vector<std::wstring>{L""} : std::vector<std::wstring>{});
        EXPECT_EQ(outcome.texts(1), std::vector<std::wstring>{L"Error reading the file (errno 5)"});
    }
}

// The level-1 messages of an open failure, each after a "|".
std::wstring openFailure(const Expression& expression, const std::string& path) {
    const std::wstring name = expression.name;
    if (name == L"ReadFileEx")
        return L"|Error opening the file";
    if (!expression.utf8)
        return L"|Error opening file";
    return name == L"ReadFile" ? L"|Problem opening the file: " + wide(path) : L"";
}

// Reading the kernel log takes its messages from whoever collects them, or waits for one.
TEST(ContentLimits, TheKernelLogIsRefusedAtOnceAndLeftAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root may open the kernel log";
    if (::access("/proc/kmsg", R_OK) != 0)
        GTEST_SKIP() << "no readable /proc/kmsg here";
    for (const auto& expression : everyExpressionAndMode()) {
        SCOPED_TRACE(label(expression));
        const int unread = ::klogctl(9, nullptr, 0);
        const auto answer =
            content::evaluateInChild(expression.name, propertiesFor(expression, "/proc/kmsg"), 20);
        ASSERT_TRUE(answer.has_value()) << "the evaluation waited for the kernel log";
        EXPECT_EQ(*answer, L"-12007||0" + openFailure(expression, "/proc/kmsg"));
        if (unread > 0) {
            EXPECT_GE(::klogctl(9, nullptr, 0), unread) << "kernel messages were taken";
        }
    }
}

// A file that measures 0 and reads on for gigabytes: its text ends at its first NUL byte, so the
// reading stops there instead of filling memory.
TEST(ContentLimits, PagemapEndsAtItsFirstNulByte) {
    if (::access("/proc/self/pagemap", R_OK) != 0)
        GTEST_SKIP() << "no readable /proc/self/pagemap here";
    for (const auto& expression : everyExpressionAndMode()) {
        SCOPED_TRACE(label(expression));
        const auto answer =
            content::evaluateInChild(expression.name, propertiesFor(expression, "/proc/self/pagemap"), 20);
        ASSERT_TRUE(answer.has_value()) << "the evaluation hung or crashed";
        EXPECT_EQ(*answer, L"0||0");
    }
}

// /proc/sys files seek to an end of 0 yet hold a text: a length of 0 tells nothing.
TEST(ContentLimits, AFileThatMeasuresZeroIsReadToItsEnd) {
    utsname names{};
    if (::uname(&names) != 0 || ::access("/proc/sys/kernel/osrelease", R_OK) != 0)
        GTEST_SKIP() << "no /proc/sys/kernel/osrelease here";
    support::PluginHost host;
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf8" : "native");
        Properties properties{{L"path", L"/proc/sys/kernel/osrelease"}};
        if (utf8)
            properties.emplace_back(L"fileType", L"utf8");
        const auto outcome = host.evaluate(L"ReadFile", properties);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.scalar.str(), wide(names.release));
    }
}

struct EarlyEndCase {
    const char* label;
    std::string bytes;
    bool utf8;
    std::wstring text;
    std::wstring message;
};

TEST(ContentLimits, ATextThatEndsEarlySaysWhere) {
    const std::vector<EarlyEndCase> cases = {
        {"native NUL", std::string("abc\0def", 7), false, L"abc", L"Text ends at byte offset 3: NUL byte"},
        {"UTF-16 read as native",
         std::string("\xFF\xFE"
                     "a\0b\0",
                     6),
         false,
         wide("\xFF\xFE"
              "a"),
         L"Text ends at byte offset 3: NUL byte"},
        {"utf8 NUL after the mark",
         std::string("\xEF\xBB\xBF"
                     "ab\0c",
                     7),
         true, L"ab", L"Text ends at byte offset 5: character 0"},
        {"utf8 0x1A",
         "ab\x1A"
         "c",
         true, L"ab", L"Text ends at byte offset 2: character 0x1A"},
        {"utf8 lone 9A",
         "ab\x9A"
         "c",
         true, L"ab", L"Text ends at byte offset 2: character 0x1A"},
        {"utf8 cut character", "ab\xE2\x82", true, L"ab",
         L"Text ends at byte offset 2: character cut off by the end of the file"},
    };
    support::TempTree tree;
    support::PluginHost host;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        tree.write("file", row.bytes);
        Properties properties{{L"path", wide(tree.path("file"))}, {L"trim", L"false"}};
        if (row.utf8)
            properties.emplace_back(L"fileType", L"utf8");
        const auto outcome = evaluate(host, L"ReadFile", properties);
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.scalar, row.text);
        const auto progress = outcome.texts(3);
        ASSERT_EQ(progress.size(), 2u);
        EXPECT_EQ(progress[1], row.message);
    }
}

// The pieces a reading takes must not show in what it answers: characters, lines and values cut
// by a piece's end come out whole.
TEST(ContentLimits, LargeTextsReadAsSmallOnesDo) {
    ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr);
    std::string bytes;
    std::vector<std::wstring> lines;
    const std::string characters[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const std::wstring wideCharacters[] = {L"a", L"\u00e9", L"\u20ac", L"\U0001F600"};
    for (size_t line = 0; bytes.size() < (600u << 10); ++line) {
        // Line lengths that move every character across every piece boundary, and a few lines
        // longer than a piece.
        const size_t length = line % 97 == 0 ? 70000 + line : 1 + line % 13;
        std::string text = "[" + std::to_string(line) + "]=";
        std::wstring entry = wide(text);
        for (size_t c = 0; c < length; ++c) {
            text += characters[(line + c) % 4];
            entry += wideCharacters[(line + c) % 4];
        }
        bytes += text + "\n";
        lines.push_back(entry);
    }
    bytes += "k=last\n";
    lines.push_back(L"k=last");
    std::wstring whole;
    for (const auto& line : lines)
        whole += line + L"\n";

    support::TempTree tree;
    tree.write("large", bytes);
    support::PluginHost host;
    for (const bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "utf8" : "native");
        Properties properties{{L"path", wide(tree.path("large"))}, {L"trim", L"false"}};
        if (utf8)
            properties.emplace_back(L"fileType", L"utf8");
        const auto text = host.evaluate(L"ReadFile", properties);
        EXPECT_EQ(text.code, 0);
        EXPECT_TRUE(text.scalar.str() == whole) << "the text differs";
        auto split = host.evaluate(L"ReadFileEx", properties);
        EXPECT_EQ(split.code, 0);
        ASSERT_EQ(split.entries.size(), lines.size() + 1);
        EXPECT_EQ(split.entries.back(), L"");
        split.entries.pop_back();
        EXPECT_TRUE(split.entries == lines) << "the lines differ";
        // Lines longer than a piece, so each is cut by a piece's end.
        for (const size_t line : {size_t{0}, size_t{97}, size_t{194}}) {
            SCOPED_TRACE(line);
            const std::wstring name = lines[line].substr(0, lines[line].find(L'=') + 1);
            Properties search{{L"path", wide(tree.path("large"))}, {L"propertyName", name}};
            if (utf8)
                search.emplace_back(L"fileType", L"utf8");
            const auto value = host.evaluate(L"PropertyValue", search);
            EXPECT_TRUE(value.scalar.str() == lines[line].substr(name.size())) << "the value differs";
        }
    }
    std::setlocale(LC_ALL, "C");
}

} // namespace
