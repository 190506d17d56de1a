/*
 * Evaluates FileInfoMatch through a loaded plug-in against small temporary trees and checks the
 * return code, the scalar text and the trace messages. The properties name a file, one field of
 * its record and a list of values; the plug-in queries the scanner by name and answers whether a
 * record's field equals one of the values. Expected numbers come from stat(1) or from the known
 * content of the tree, not from the scanner under test. A test that reads messages has to create
 * its TraceCapture before the evaluation, because a capture collects only while it exists.
 */
#include "SearchTesting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using namespace search_testing;
using support::listText;
using support::TempTree;
using support::TraceCapture;

const std::wstring kExpression = L"FileInfoMatch";
// listText() writes separators only between entries; with this one a test can also put them in
// front, behind or twice in a row.
const std::wstring kSeparator(1, wchar_t(0x91));

// The level is matched exactly, so the progress messages that the plug-in traces at level 3 stay
// out. The texts keep the order of tracing: the specific cause comes before the general message.
std::vector<std::wstring> errorTexts(const TraceCapture& capture) { return capture.texts(5, 1); }

std::wstring number(uint64_t value) { return std::to_wstring(value); }

TEST(FileInfoMatchValidation, FailuresAnswerFalseAndSayWhy) {
    struct Case {
        const char* what;
        Properties properties;
        long code;
        std::vector<std::wstring> errors;
    };
    // The "no field" case also carries a bad "recursive" value: code -12003 without a message
    // about that value shows that the missing field is found first and ends the checks. The last
    // case shows that "recursive" is case-sensitive.
    const Case cases[] = {
        {"no name",
         {{L"field", L"size"}, {L"values", L"1"}},
         -12000,
         {L"unspecified name", L"invalid operand properties"}},
        {"no field",
         {{L"name", L"f"}, {L"values", L"1"}, {L"recursive", L"bad"}},
         -12003,
         {L"unspecified field", L"invalid operand properties"}},
        {"no values",
         {{L"name", L"f"}, {L"field", L"size"}},
         -12004,
         {L"unspecified value(s)", L"invalid operand properties"}},
        {"recursive in capitals",
         {{L"name", L"f"}, {L"field", L"size"}, {L"values", L"1"}, {L"recursive", L"True"}},
         -12002,
         {L"invalid \"recursive\" attribute: True", L"invalid operand properties"}},
    };
    // One host serves all cases, so a refused evaluation must leave the plug-in usable for the
    // next one.
    SearchHost host;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TraceCapture capture;
        const auto result = host.evaluate(kExpression, c.properties);
        EXPECT_EQ(result.code, c.code);
        EXPECT_EQ(result.scalar.str(), L"false");
        EXPECT_EQ(errorTexts(capture), c.errors);
        // The refusal has to come before the scanner is asked anything.
        EXPECT_TRUE(queriesSent(capture).empty());
    }
}

// The properties are complete, so the evaluation passes validation and fails only at the query,
// the host never having been initialised. The scanner's code must come back as it is, with the
// plug-in adding just its own closing message.
TEST(FileInfoMatchValidation, QueryFailurePassesItsCodeThrough) {
    TempTree tree({"f"});
    SearchHost host({}, /*initialise=*/false);
    TraceCapture capture;
    const auto result = host.evaluate(
        kExpression,
        {{L"name", L"f"}, {L"field", L"size"}, {L"values", L"0"}, {L"rootPath", support::wide(tree.root())}});
    EXPECT_EQ(result.code, -12014);
    EXPECT_EQ(result.scalar.str(), L"false");
    EXPECT_EQ(errorTexts(capture),
              (std::vector<std::wstring>{L"File system scanner not inited", L"the matching failed"}));
}

class FileInfoMatchOnTree : public ::testing::Test {
protected:
    // Text after "=" becomes the file's content: "sized" has 200 bytes, "deep" 3, each "dup" 2,
    // and "empty" none. The tests below rely on these sizes.
    TempTree tree{{"sized=" + std::string(200, 'x'), "empty", "sub/deep=abc", "lnk -> sized", "twin/a/dup=12",
                   "twin/b/dup=12"}};

    // Returns the evaluation unchecked, for tests that expect a failure code; answer() is the
    // variant for evaluations that must succeed.
    support::Evaluation match(const std::wstring& name, const std::wstring& field, const std::wstring& values,
                              Properties more = {}) {
        more.emplace_back(L"name", name);
        more.emplace_back(L"field", field);
        more.emplace_back(L"values", values);
        more.emplace_back(L"rootPath", support::wide(tree.root()));
        return host.evaluate(kExpression, more);
    }

    // The check of the code is non-fatal, so the caller still gets the scalar text to compare.
    std::wstring answer(const std::wstring& name, const std::wstring& field, const std::wstring& values,
                        Properties more = {}) {
        const auto result = match(name, field, values, std::move(more));
        EXPECT_EQ(result.code, 0);
        return result.scalar.str();
    }

    // Declared after the tree and so destroyed before it: the plug-in is cleaned up while the tree
    // still exists.
    SearchHost host;
};

// What stat(1) reports for the file; the record's create time is the birth time where the file
// system keeps one, else the status change time.
struct Stat {
    uint64_t size, inode;
    int64_t ctime, atime, mtime;
    int64_t change; // the status change time, which ctime is where no birth time is kept
};

Stat statOf(const std::string& path) {
    // The extraction below depends on the order of this format: size, inode, birth, access,
    // modification, status change, the times in whole seconds. The path must hold no single quote.
    std::istringstream in(support::commandOutput("stat -c '%s %i %W %X %Y %Z' '" + path + "'"));
    // Read as text because stat may print "-" here; extracting that into an integer would fail and
    // leave the later fields unread.
    std::string birth;
    Stat s{};
    int64_t change = 0;
    in >> s.size >> s.inode >> birth >> s.atime >> s.mtime >> change;
    s.ctime = (birth == "-" || birth == "0") ? change : std::stoll(birth);
    s.change = change;
    return s;
}

TEST_F(FileInfoMatchOnTree, ComparesEachFieldWithWhatStatReports) {
    // Access and modify times apart from each other and from the create time (now), so that a
    // field read in place of another is told apart by its value; where a birth time is kept, the
    // status changes a second after it.
    const std::string birth = support::commandOutput("stat -c %W '" + tree.path("sub/deep") + "'");
    // The command's output keeps its newline, so the comparison includes it; statOf() needs no
    // such care, as stream extraction skips white space.
    const bool birthKept = birth != "0\n" && birth != "-\n";
    if (birthKept)
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    // utimensat() takes the access time first, then the modification time. The call itself moves
    // the status change time to now, which is why the wait has to come before it.
    const timespec times[2] = {{1000000000, 0}, {1200000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.path("sub/deep").c_str(), times, 0), 0);
    const Stat s = statOf(tree.path("sub/deep"));
    if (birthKept) {
        // Proves that the field holds the birth time: after the wait the status change time is at
        // least a second later and must not match.
        EXPECT_EQ(answer(L"deep", L"ctime", number(static_cast<uint64_t>(s.change))), L"false");
    }
    struct Case {
        const wchar_t* field;
        uint64_t value;
    };
    // Only the low 32 bits of the inode are expected in the record: inode 4294967301, which is
    // 2^32 + 5, would be looked for as 5.
    const Case cases[] = {
        {L"size", s.size},
        {L"inode", s.inode & 0xFFFFFFFFu},
        {L"ctime", static_cast<uint64_t>(s.ctime)},
        {L"atime", static_cast<uint64_t>(s.atime)},
        {L"mtime", static_cast<uint64_t>(s.mtime)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(support::narrow(c.field));
        EXPECT_EQ(answer(L"deep", c.field, number(c.value)), L"true");
        EXPECT_EQ(answer(L"deep", c.field, number(c.value + 1)), L"false");
        // The wrong value stands first, so the search has to go on through the list after a
        // mismatch.
        EXPECT_EQ(answer(L"deep", c.field, listText({number(c.value + 1), number(c.value)})), L"true");
        for (const auto& other : cases) {
            // Comparing pointers is enough, as both loops run over the same array.
            if (other.field == c.field)
                continue;
            // Were two fields equal by chance, say size and inode both 3, the "false" expected
            // next would be wrong, so the test stops here instead.
            ASSERT_NE(other.value, c.value) << support::narrow(other.field);
            EXPECT_EQ(answer(L"deep", c.field, number(other.value)), L"false")
                << support::narrow(other.field);
        }
    }
}

// Untraced, the scanner compares the records; traced, the plug-in compares each one itself. The
// answers agree on every kind of value, including those that wrap or can equal nothing.
TEST_F(FileInfoMatchOnTree, AnswersTheSameWhetherOrNotTheComparisonsAreTraced) {
    const Stat s = statOf(tree.path("sized"));
    const uint64_t wrap = uint64_t{1} << 32;
    struct Case {
        const wchar_t* field;
        std::wstring values;
    };
    // 18446744073709551816 is 2^64 + 200 and would equal the 200-byte file if it wrapped;
    // 9223372036854775808 is 2^63, one past the signed range. Adding 2^32 to the inode leaves its
    // low 32 bits unchanged. "Size" is no supported field, so there the failure codes have to
    // agree as well.
    const Case cases[] = {
        {L"size", L"200x"},
        {L"size", L" +200"},
        {L"size", L"-200"},
        {L"size", L"9223372036854775808"},
        {L"size", L"18446744073709551816"},
        {L"size", listText({L"abc", L"0"})},
        {L"inode", number((s.inode & 0xFFFFFFFFu) + wrap)},
        {L"inode", L"-1"},
        {L"mtime", number(static_cast<uint64_t>(s.mtime) + wrap)},
        {L"atime", L"abc"},
        {L"ctime", listText({L"1", number(static_cast<uint64_t>(s.ctime))})},
        {L"Size", L"200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(support::narrow(c.field + std::wstring(L" ") + c.values));
        for (const wchar_t* name : {L"sized", L"*"}) {
            // Has to run before the capture is created, whose trace level stays in force to the
            // end of the loop body.
            const auto untraced = match(name, c.field, c.values);
            TraceCapture capture;
            const auto traced = match(name, c.field, c.values);
            EXPECT_EQ(untraced.code, traced.code);
            EXPECT_EQ(untraced.scalar.str(), traced.scalar.str());
        }
    }
    // Agreement alone would also hold if both ways were wrong alike, so some answers are pinned.
    // With "*" a single matching file is enough for "true".
    EXPECT_EQ(answer(L"*", L"size", L"200x"), L"true");
    EXPECT_EQ(answer(L"*", L"inode", number((s.inode & 0xFFFFFFFFu) + wrap)), L"true");
    EXPECT_EQ(answer(L"*", L"size", L"9223372036854775808"), L"false");
}

TEST_F(FileInfoMatchOnTree, ValueListsSplitAtTheSeparator) {
    EXPECT_EQ(answer(L"sized", L"size", listText({L"100", L"200"})), L"true");
    // Empty items at either end or between two separators do not disturb the match, and a list of
    // nothing but separators matches nothing.
    EXPECT_EQ(answer(L"sized", L"size", kSeparator + L"200" + kSeparator + kSeparator), L"true");
    // A comma does not split: this is one value, compared by its leading digits 100.
    EXPECT_EQ(answer(L"sized", L"size", L"100,200"), L"false");
    EXPECT_EQ(answer(L"sized", L"size", kSeparator + kSeparator), L"false");
}

TEST_F(FileInfoMatchOnTree, SizeValueRules) {
    struct Case {
        const wchar_t* name;
        std::wstring value;
        const wchar_t* answer;
        bool message;
    };
    // A value without a nonzero number matches the empty file only when written exactly "0"; "abc"
    // and "00" fail, and without a message. Where other characters follow the digits, the digits
    // are compared and the message is traced: "200x" matches 200 bytes, "201x" does not.
    const Case cases[] = {
        {L"empty", L"0", L"true", false},
        {L"empty", L"abc", L"false", false},
        {L"empty", L"00", L"false", false},
        {L"sized", L"200", L"true", false},
        {L"sized", L"200x", L"true", true},
        {L"sized", L"201x", L"false", true},
        // Beyond 64 bits no size can equal the value.
        {L"sized", L"18446744073709551816", L"false", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(support::narrow(c.value));
        TraceCapture capture;
        EXPECT_EQ(answer(c.name, L"size", c.value), c.answer);
        const auto progress = capture.texts(5, 3);
        const bool traced = std::find(progress.begin(), progress.end(),
                                      L"Size variable contains illegal character(s).") != progress.end();
        // Checked in both directions, so a message traced for a clean value fails the test too.
        EXPECT_EQ(traced, c.message);
    }
}

TEST_F(FileInfoMatchOnTree, OtherFieldsTraceIllegalCharactersAndCompareAnyway) {
    const Stat s = statOf(tree.path("sized"));
    struct Case {
        const wchar_t* field;
        std::wstring value;
        const wchar_t* answer;
        const wchar_t* message;
    };
    // Unlike for size, a value with no digits at all is traced here as well. Leading digits still
    // count: an inode of 1234 is matched by "1234z", and a time by its number with a blank behind
    // it.
    const Case cases[] = {
        {L"inode", L"abc", L"false", L"Inode variable contains illegal character(s)."},
        {L"inode", number(s.inode & 0xFFFFFFFFu) + L"z", L"true",
         L"Inode variable contains illegal character(s)."},
        {L"mtime", L"abc", L"false", L"Time variable contains illegal character(s)."},
        {L"atime", number(static_cast<uint64_t>(s.atime)) + L" ", L"true",
         L"Time variable contains illegal character(s)."},
        {L"ctime", L"x", L"false", L"Time variable contains illegal character(s)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(support::narrow(c.field + std::wstring(L" ") + c.value));
        TraceCapture capture;
        EXPECT_EQ(answer(L"sized", c.field, c.value), c.answer);
        const auto progress = capture.texts(5, 3);
        EXPECT_NE(std::find(progress.begin(), progress.end(), c.message), progress.end());
    }
}

TEST_F(FileInfoMatchOnTree, UnsupportedFieldOnlyOnceARecordIsTaken) {
    {
        TraceCapture capture;
        // Field names are case-sensitive, so "Size" is refused although "size" is supported.
        const auto result = match(L"sized", L"Size", L"200");
        EXPECT_EQ(result.code, -12005);
        EXPECT_EQ(result.scalar.str(), L"false");
        EXPECT_EQ(errorTexts(capture),
                  (std::vector<std::wstring>{L"unsupported field", L"the matching failed"}));
    }
    // The field is judged even when the list holds no value to compare with.
    EXPECT_EQ(match(L"sized", L"Size", kSeparator).code, -12005);
    // No file, or only a link, of that name: nothing is compared.
    for (const wchar_t* name : {L"missing", L"lnk"}) {
        SCOPED_TRACE(support::narrow(name));
        const auto result = match(name, L"Size", L"200");
        EXPECT_EQ(result.code, 0);
        EXPECT_EQ(result.scalar.str(), L"false");
    }
}

// 5 is the length of the link text "sized", which is a symbolic link's own size, so comparing the
// link's record would answer "true".
TEST_F(FileInfoMatchOnTree, LinksAreNeverCompared) {
    TraceCapture capture;
    // The link's own size and its target's both differ from 0, so only a compared record could match.
    EXPECT_EQ(answer(L"lnk", L"size", L"5"), L"false");
    const auto progress = capture.texts(5, 3);
    for (const auto& text : progress)
        EXPECT_EQ(text.find(L"making a comparison"), std::wstring::npos) << support::narrow(text);
}

TEST_F(FileInfoMatchOnTree, StopsAtTheFirstMatchAndTracesTheSearch) {
    TraceCapture capture;
    // Both "dup" files have 2 bytes and either would match, so a single traced comparison proves
    // that the search ended at the first.
    EXPECT_EQ(answer(L"dup", L"size", L"2"), L"true");
    std::vector<std::wstring> comparisons;
    for (const auto& text : capture.texts(5, 3))
        if (text.rfind(L"making a comparison with file dup on path ", 0) == 0)
            comparisons.push_back(text);
    EXPECT_EQ(comparisons.size(), 1u);
    // The query selects by name alone; field and values are not part of its text.
    EXPECT_EQ(queriesSent(capture), std::vector<std::wstring>{L"[FILENAME]==\"dup\""});
    const auto progress = capture.texts(5, 3);
    EXPECT_NE(std::find(progress.begin(), progress.end(), L"looking for file dup"), progress.end());
}

TEST_F(FileInfoMatchOnTree, RecursiveFalseStaysInTheRootPath) {
    // "deep" lies in "sub", one level below the root path, and its 3 bytes would match if it were
    // reached.
    EXPECT_EQ(answer(L"deep", L"size", L"3", {{L"recursive", L"false"}}), L"false");
    EXPECT_EQ(answer(L"deep", L"size", L"3", {{L"recursive", L"true"}}), L"true");
}

TEST(FileInfoMatchLargeFiles, ComparesSizesBeyondFourGibibytes) {
    TempTree tree({"big"});
    // This is 4294967496, whose low 32 bits are 200: a comparison cut to 32 bits would wrongly
    // accept "200".
    const uint64_t size = (uint64_t{1} << 32) + 200;
    // Extends the empty file to its full length without writing that much data.
    ASSERT_EQ(::truncate(tree.path("big").c_str(), static_cast<off_t>(size)), 0);
    SearchHost host;
    const auto evaluate = [&](const std::wstring& value) {
        return host
            .evaluate(kExpression, {{L"name", L"big"},
                                    {L"field", L"size"},
                                    {L"values", value},
                                    {L"rootPath", support::wide(tree.root())}})
            .scalar.str();
    };
    EXPECT_EQ(evaluate(number(size)), L"true");
    EXPECT_EQ(evaluate(L"200"), L"false");
    EXPECT_EQ(evaluate(number(size + 1)), L"false");
}

// The example of the documentation, on this machine's own hosts file.
TEST(FileInfoMatchMachine, MatchesTheSizeOfTheHostsFile) {
    if (::access("/etc/hosts", F_OK) != 0)
        GTEST_SKIP() << "no /etc/hosts on this machine";
    const uint64_t size = statOf("/etc/hosts").size;
    SearchHost host;
    const auto evaluate = [&](uint64_t value) {
        return host.evaluate(
            kExpression,
            {{L"name", L"hosts"}, {L"rootPath", L"/etc"}, {L"field", L"size"}, {L"values", number(value)}});
    };
    const auto real = evaluate(size);
    EXPECT_EQ(real.code, 0);
    EXPECT_EQ(real.scalar.str(), L"true");
    // The neighbouring value shows that the "true" above came from the size and not merely from
    // finding the file.
    EXPECT_EQ(evaluate(size + 1).scalar.str(), L"false");
}

} // namespace
