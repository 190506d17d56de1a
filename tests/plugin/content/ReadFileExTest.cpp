/*
 * Checks the ReadFileEx expression, which reads a text file and appends its lines to a vector of
 * strings. Most tests write files into a TempTree, evaluate through a PluginHost and compare code,
 * entries and error messages. Entries preset before the call show that the expression adds to the
 * vector instead of replacing it. The FIFO test runs in a child process because it might hang, and
 * the last test splits two files in parallel on one shared host.
 */
#include "ContentSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <sys/stat.h>

namespace {

using content::evaluate;
using content::Properties;
using content::withPath;
using support::wide;
using Lines = std::vector<std::wstring>;

const std::wstring kReadFileEx = L"ReadFileEx";

// The extra properties come on top of the path, which is added when the row is run.
struct LinesCase {
    const char* label;
    std::string bytes;
    Properties extra;
    Lines expected;
};

// With trim off, text ending in a newline gives a final empty entry, since the split sees an empty
// piece behind the last separator. With trim on, empty lines are dropped, but a line of blanks is
// not empty when that is decided: it is trimmed afterwards and stays as an empty entry. So two
// blanks give one empty entry, while an empty file gives none.
TEST(ReadFileEx, SplitsIntoLinesInBothModes) {
    const Properties off{{L"trim", L"false"}};
    const Properties utf8Off{{L"trim", L"false"}, {L"fileType", L"utf8"}};
    const std::vector<LinesCase> cases = {
        {"trimmed, empty lines left out", "a\n\n b \n", {}, {L"a", L"b"}},
        {"trim true", "a\n\n b \n", {{L"trim", L"true"}}, {L"a", L"b"}},
        {"trim false keeps every line", "a\n\n b \n", off, {L"a", L"", L" b ", L""}},
        {"utf8 trim false", "a\n\n b \n", utf8Off, {L"a", L"", L" b ", L""}},
        {"blank line gives an empty entry", "  ", {}, {L""}},
        {"empty file trimmed", "", {}, {}},
        {"empty file untrimmed", "", off, {L""}},
        {"utf8 empty file untrimmed", "", utf8Off, {L""}},
        {"first line unchanged", " a \nb", off, {L" a ", L"b"}},
        {"native keeps CR", "a\r\nb\r\n", off, {L"a\r", L"b\r", L""}},
        {"utf8 keeps CR", "a\r\nb\r\n", utf8Off, {L"a\r", L"b\r", L""}},
        {"utf8 stops at 0x1A", "a\nb\x1A\nc", utf8Off, {L"a", L"b"}},
    };
    support::TempTree tree;
    support::PluginHost host;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        tree.write("file", row.bytes);
        const auto outcome = evaluate(host, kReadFileEx, withPath(tree.path("file"), row.extra));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.entries, row.expected);
    }
}

TEST(ReadFileEx, AppendsAfterTheEntriesAlreadyThere) {
    support::TempTree tree({"file=x\ny\n"});
    support::PluginHost host;
    // trim is unset here, so the final newline of the file adds no third line.
    const auto outcome = evaluate(host, kReadFileEx, {{L"path", wide(tree.path("file"))}}, {L"kept"});
    EXPECT_EQ(outcome.entries, (Lines{L"kept", L"x", L"y"}));
}

// The entries include the preset one, so a row also shows whether a failure added something to the
// vector.
struct FailureCase {
    const char* label;
    Properties properties;
    long code;
    Lines entries;
    std::vector<std::wstring> errors;
};

TEST(ReadFileEx, FailuresGiveTheirCodesAndMessages) {
    support::TempTree tree({"file=x"});
    const std::wstring file = wide(tree.path("file"));
    const std::wstring missing = wide(tree.path("missing"));
    // The path is validated before trim, so a row with both wrong reports only the path. Refused
    // properties leave the vector alone. A file that can't be opened counts as empty text: trimmed
    // it adds nothing, untrimmed it adds one empty entry, although the code is -12007.
    const std::vector<FailureCase> cases = {
        {"path unset", {}, -12006, {L"kept"}, {L"unspecified path", L"Properties are incorrect"}},
        {"path unset and trim wrong",
         {{L"trim", L"yes"}},
         -12006,
         {L"kept"},
         {L"unspecified path", L"Properties are incorrect"}},
        {"trim yes",
         {{L"path", file}, {L"trim", L"yes"}},
         -12008,
         {L"kept"},
         {L"invalid \"trim\" attribute value: yes", L"Properties are incorrect"}},
        {"missing native", {{L"path", missing}}, -12007, {L"kept"}, {L"Error opening the file"}},
        {"missing utf8",
         {{L"path", missing}, {L"fileType", L"utf8"}},
         -12007,
         {L"kept"},
         {L"Error opening the file"}},
        {"missing untrimmed",
         {{L"path", missing}, {L"trim", L"false"}},
         -12007,
         {L"kept", L""},
         {L"Error opening the file"}},
        {"path not convertible",
         {{L"path", L"/tmp/\xD800"}, {L"trim", L"false"}},
         0,
         {L"kept", L""},
         {L"Path is NULL"}},
    };
    support::PluginHost host;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto outcome = evaluate(host, kReadFileEx, row.properties, {L"kept"});
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.entries, row.entries);
        EXPECT_EQ(outcome.texts(1), row.errors);
    }
}

TEST(ReadFileEx, MessagesCarryTheirScopes) {
    support::PluginHost host;
    // The properties are valid and only the open fails, so there is a single record and none from
    // validation.
    const auto outcome = evaluate(host, kReadFileEx, {{L"path", L"/nonexistent/file"}});
    ASSERT_EQ(outcome.records.size(), 1u);
    EXPECT_EQ(outcome.records[0].scope, L"ReadFileEx::getVectorResult()");
}

// /proc files measure as empty; they must still read to their end in native mode.
TEST(ReadFileEx, ReadsProcVersionInBothModes) {
    std::ifstream file("/proc/version");
    if (!file)
        GTEST_SKIP() << "no /proc/version here";
    std::string line;
    std::getline(file, line);
    // An empty first line would make the comparison below pointless, so it stops the test here.
    ASSERT_FALSE(line.empty());
    support::PluginHost host;
    for (const Properties& type : {Properties{}, Properties{{L"fileType", L"utf8"}}}) {
        const auto outcome = host.evaluate(kReadFileEx, withPath("/proc/version", type));
        EXPECT_EQ(outcome.code, 0);
        // The default trim drops the empty piece behind the final newline, which leaves exactly
        // one entry.
        EXPECT_EQ(outcome.entries, Lines{wide(line)});
    }
}

// A blocking open of a FIFO for reading waits until some process opens it for writing, and here
// none ever does. The evaluation runs in a child so that such a wait becomes a failed assertion.
TEST(ReadFileEx, RefusesAFifoWithoutWaitingForAWriter) {
    support::TempTree tree;
    const std::string fifo = tree.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto answer = content::evaluateInChild(kReadFileEx, withPath(fifo, {{L"trim", L"false"}}));
    ASSERT_TRUE(answer.has_value()) << "the evaluation hung or crashed";
    // Reads as code -12007, an empty scalar because the result is a vector, and 1 entry: the empty
    // one that an untrimmed failure adds. The message comes last.
    EXPECT_EQ(*answer, L"-12007||1|Error opening the file");
}

// Two splits at once, one per thread: each must see only its own file's lines.
TEST(ReadFileEx, ThreadsSplitTheirOwnFiles) {
    // 2000 lines per file and 20 rounds per thread give the two splits ample chance to overlap.
    // The prefixes left and right differ, so a line that strays into the other result shows up as
    // a mismatch.
    support::TempTree tree;
    std::vector<Lines> expected(2);
    for (int f = 0; f < 2; ++f) {
        std::string text;
        for (int i = 0; i < 2000; ++i) {
            const std::string line = std::string(f == 0 ? "left " : "right ") + std::to_string(i);
            text += line + "\n";
            expected[static_cast<size_t>(f)].push_back(wide(line));
        }
        tree.write("file" + std::to_string(f), text);
    }
    support::PluginHost host;
    // One slot per thread, so the threads count without a lock; the slots are read only after both
    // joins.
    std::vector<int> mismatches(2, 0);
    std::vector<std::thread> threads;
    for (size_t f = 0; f < 2; ++f) {
        // f is captured by value because the loop changes it while the thread is running; the rest
        // outlives the threads and can be held by reference.
        threads.emplace_back([&, f] {
            const Properties properties{{L"path", wide(tree.path("file" + std::to_string(f)))}};
            for (int round = 0; round < 20; ++round) {
                const auto outcome = host.evaluate(kReadFileEx, properties);
                if (outcome.code != 0 || outcome.entries != expected[f])
                    ++mismatches[f];
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches, (std::vector<int>{0, 0}));
}

} // namespace
