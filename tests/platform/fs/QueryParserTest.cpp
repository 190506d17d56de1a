// Query texts: which parse, where the others stop, and what a parsed filter accepts.
#include "query/QueryParser.h"

#include <gtest/gtest.h>

namespace {

using fsscan::CharacterDecoder;
using fsscan::CompiledQuery;
using fsscan::ParseError;
using fsscan::RecordView;

// No text is long enough to have an error at this position, so it can mark the rows that parse.
constexpr size_t kParses = SIZE_MAX;

// The tests unpack this with `auto [parsed, query, error]`, which goes by position, so the number
// and order of the fields have to stay as they are.
struct Parsed {
    bool parsed = false;
    CompiledQuery query;
    ParseError error;
};

// The tests look into `query` only after they have checked `parsed`.
Parsed parse(const std::wstring& text) {
    Parsed result;
    result.parsed = fsscan::parseQuery(text, CharacterDecoder::utf8(), result.query, result.error);
    return result;
}

// The query of every name whose filter clause is `clause`.
std::wstring filtered(const std::wstring& clause) { return L"[FILENAME]==\"*\" && (" + clause + L")"; }

struct Case {
    const wchar_t* text;
    size_t errorPosition; // kParses when the text parses
};

// Positions count characters from 0 and name the start of what could not be used, after any
// blanks: "junk" is reported at 16, not at the blank at 15. A text that ends too early is reported
// at its length, 14 for the unclosed quote. A number too large by one is reported at its first
// digit, 27, though the trouble shows only at its last. Empty parentheses are a valid clause.
TEST(QueryParser, ParsesOrStopsAtTheRightPosition) {
    const std::vector<Case> table = {
        {L"[FILENAME]==\"hosts\"", kParses},
        {L"[FILENAME]==\"*\"", kParses},
        {L"[FILENAME]=={\"a.txt\",\"b.txt\"}", kParses},
        {L"[FILENAME]=={\"a.txt\",\"b.txt\"} && ([SIZE]>10)", kParses},
        {L"  [FILENAME] == \"x\"  &&  ( [SIZE] >= 1 || ! ([MTIME] < -5) )  ", kParses},
        {L"[FILENAME]==\"x\" && ()", kParses},
        {L"[FILENAME]==\"x\" && ( )", kParses},
        {L"[FILENAME]==\"q\\\"uote\"", kParses},
        {L"[FILENAME]==\"back\\\\slash\"", kParses},
        {L"[FILENAME]==\"a\\b\"", kParses},
        {L"[FILENAME]==\"x\" && ([PATH]==\"/etc/*\" && [FILENAME]!={\"a\",\"b\"})", kParses},
        {L"[FILENAME]==\"x\" && ([INODE]==1 && [CTIME]<=2 && [ATIME]!=3)", kParses},
        {L"[FILENAME]==\"x\" && ([FILENAME]<\"m\")", kParses},
        {L"[FILENAME]==\"x\" && ([SIZE]==9223372036854775807 || [SIZE]==-9223372036854775808)", kParses},
        {L"", 0},
        {L"[NAME]==\"x\"", 0},
        {L"[FILENAME]=\"x\"", 10},
        {L"[FILENAME]==x", 12},
        {L"[FILENAME]==\"x", 14},
        {L"[FILENAME]==\"x\" junk", 16},
        {L"[FILENAME]==\"x\" && [SIZE]>1", 19},
        {L"[FILENAME]=={}", 13},
        {L"[FILENAME]=={\"a\" \"b\"}", 17},
        {L"[FILENAME]=={\"a\",}", 17},
        {L"[FILENAME]==\"x\" && ([SIZE]>)", 27},
        {L"[FILENAME]==\"x\" && ([SIZE]>\"1\")", 27},
        {L"[FILENAME]==\"x\" && ([SIZE]=>1)", 26},
        {L"[FILENAME]==\"x\" && ([SIZE]>1", 28},
        {L"[FILENAME]==\"x\" && ([SIZE]>1 &&)", 31},
        {L"[FILENAME]==\"x\" && ([SIZE]>9223372036854775808)", 27},
        {L"[FILENAME]==\"x\" && ([BOGUS]>1)", 20},
        {L"[FILENAME]==\"x\" && (!)", 21},
    };
    for (const Case& row : table) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.text)));
        const auto [parsed, query, error] = parse(row.text);
        if (row.errorPosition == kParses) {
            EXPECT_TRUE(parsed) << "stopped at " << error.position << ", expected " << error.expected;
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(error.position, row.errorPosition) << "expected " << error.expected;
            // A failure also has to say what would have been accepted at that position.
            EXPECT_FALSE(error.expected.empty());
        }
    }
}

// The text before the loop is 20 characters long and its last one, the clause's own "(", is level
// 1. The position reported is the one just behind the "(" that goes over the limit: with a limit
// of 3, those at 20 and 21 are levels 2 and 3, the one at 22 is refused, and the error is at 23.
// None of the parentheses is closed, so reporting the depth also shows that parsing stopped there
// and did not run on to the end.
TEST(QueryParser, RefusesNestingDeeperThanTheLimit) {
    std::wstring deep = L"[FILENAME]==\"x\" && (";
    for (int i = 0; i < 100000; ++i)
        deep += L"(";
    const Parsed result = parse(deep);
    EXPECT_FALSE(result.parsed);
    EXPECT_EQ(result.error.position, 20u + fsscan::kMaxNesting);
}

// The filter clause of `count` copies of `term` joined by the operators in turn, then `tail`.
std::wstring chain(size_t count, const std::wstring& term, const std::vector<std::wstring>& operators,
                   const std::wstring& tail) {
    std::wstring clause;
    clause.reserve(count * (term.size() + 4) + tail.size()); // operators: 4 at most
    clause += term;
    // Counting starts at 1, so the first operator used is the second of a list of two: three terms
    // with {"&&", "||"} give t||t&&t. The tail has to bring its own leading operator.
    for (size_t i = 1; i < count; ++i) {
        clause += operators[i % operators.size()];
        clause += term;
    }
    clause += tail;
    return filtered(clause);
}

// The name is "a" because the tail of the mixed chain asks for it.
RecordView sized(uint64_t size) {
    RecordView view;
    view.name = "a";
    view.directory = "/";
    view.fields.size = size;
    return view;
}

TEST(QueryParser, MillionTermChainsParseAndEvaluate) {
    // Only the last terms decide between the sizes 5 and 6, so evaluation has to reach them.
    const struct {
        const char* what;
        std::wstring term;
        std::vector<std::wstring> operators;
        // Joins onto the chain and carries the deciding terms. In the "&&" chain every earlier
        // term is true, in the "||" chain every one is false. In the mixed chain "&&" binds
        // tighter, so the groups of [SIZE]==7 are all false and the last "||" opens a group of
        // three terms, of which only [SIZE]==5 differs between the two records.
        std::wstring tail;
    } cases[] = {
        {"&&", L"[SIZE]>=0", {L"&&"}, L"&&[SIZE]==5"},
        {"||", L"[SIZE]==7", {L" || "}, L"||[SIZE]==5"},
        {"mixed", L"[SIZE]==7", {L"&&", L"||"}, L"||[SIZE]>=0&&[FILENAME]==\"a\"&&[SIZE]==5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A parser or filter that went one call deeper for each term would need a million nested
        // calls here; the nesting limit does not help, as a chain has no depth.
        const Parsed result = parse(chain(1000000, c.term, c.operators, c.tail));
        ASSERT_TRUE(result.parsed) << result.error.position << " " << result.error.expected;
        EXPECT_TRUE(result.query.filter.accepts(sized(5)));
        EXPECT_FALSE(result.query.filter.accepts(sized(6)));
    }
}

TEST(QueryParser, NestingUpToTheLimitEvaluatesAndBeyondItStops) {
    // The clause's own parentheses are one level, so a term may sit inside kMaxNesting - 1 more.
    const int inner = fsscan::kMaxNesting - 1;
    // Puts `levels` copies of `open` before the term and as many of `close` behind it. Negations
    // need no closing, so theirs is empty.
    const auto nest = [](int levels, const std::wstring& open, const std::wstring& close,
                         const std::wstring& term = L"[SIZE]==5") {
        std::wstring clause;
        for (int i = 0; i < levels; ++i)
            clause += open;
        clause += term;
        for (int i = 0; i < levels; ++i)
            clause += close;
        return filtered(clause);
    };
    // Length of the text that filtered() puts before the clause, its "(" included.
    const size_t prefix = 20;
    struct NestingCase {
        const char* what;
        std::wstring text;
        size_t errorPosition; // kParses when the text parses
        bool acceptsSizeFive;
    };
    // Each "(" and each "!" is one level, so a pair "!(" costs two. With a limit of 8, inner is 7:
    // seven negations turn the term round, while three pairs and the term's own "!" also make
    // seven levels but four negations, which cancel out. The expected values thus rest on
    // kMaxNesting being a multiple of 4; with 10 the negated groups would hold five negations and
    // the row would be wrong. All rows beyond the limit stop at the same position, just behind the
    // first character that exceeds it.
    const NestingCase cases[] = {
        {"parentheses at the limit", nest(inner, L"(", L")"), kParses, true},
        {"negations at the limit", nest(inner, L"!", L""), kParses, false},
        {"negated groups at the limit", nest(inner / 2, L"!(", L")", L"![SIZE]==5"), kParses, true},
        {"parentheses beyond", nest(inner + 1, L"(", L")"), prefix + inner + 1, false},
        {"negations beyond", nest(inner + 1, L"!", L""), prefix + inner + 1, false},
        {"negated groups beyond", nest(inner / 2 + 1, L"!(", L")"), prefix + inner + 1, false},
        {"far beyond", nest(1000000, L"!(", L")"), prefix + inner + 1, false},
    };
    for (const NestingCase& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [parsed, query, error] = parse(c.text);
        if (c.errorPosition == kParses) {
            ASSERT_TRUE(parsed) << error.position << " " << error.expected;
            EXPECT_EQ(query.filter.accepts(sized(5)), c.acceptsSizeFive);
            // Checking the other size as well rules out a filter that accepts everything or
            // nothing.
            EXPECT_EQ(query.filter.accepts(sized(6)), !c.acceptsSizeFive);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(error.position, c.errorPosition);
            EXPECT_EQ(error.expected, "a shallower nesting of '(' and '!'");
        }
    }
}

// Inode, creation and access time are fixed and all different, so a filter that read the wrong
// field would fail. The modification time is signed, as one row needs a time before 0.
RecordView record(const char* name, uint64_t size, int32_t mtime) {
    RecordView view;
    view.name = name;
    view.directory = "/etc/";
    view.fields.size = size;
    view.fields.inode = 42;
    view.fields.createTime = 100;
    view.fields.accessTime = 200;
    view.fields.modifyTime = mtime;
    return view;
}

TEST(QueryParser, CompiledFilterDecidesOverRecords) {
    struct FilterCase {
        const wchar_t* filter;
        RecordView record;
        bool accepted;
    };
    // The two rows with [MTIME]==6 show the precedence. For size 1 and time 5 the first reads as
    // true || (false && false) and accepts; with parentheses it is (true || false) && false and
    // refuses. [PATH] is compared with the directory including its closing slash, and a star in it
    // also runs over slashes, so "/e*" fits "/etc/". With < and >= a name is compared as text, not
    // as a pattern.
    const std::vector<FilterCase> table = {
        {L"[SIZE]>10", record("a", 11, 0), true},
        {L"[SIZE]>10", record("a", 10, 0), false},
        {L"[SIZE]>=10 && [SIZE]<=10", record("a", 10, 0), true},
        {L"[SIZE]==1 || [MTIME]==5", record("a", 2, 5), true},
        {L"!([SIZE]==1 || [MTIME]==5)", record("a", 2, 5), false},
        {L"[SIZE]==1 || [SIZE]==2 && [MTIME]==6", record("a", 1, 5), true},
        {L"([SIZE]==1 || [SIZE]==2) && [MTIME]==6", record("a", 1, 5), false},
        {L"[MTIME]<0", record("a", 1, -1), true},
        {L"[INODE]==42 && [CTIME]==100 && [ATIME]==200", record("a", 1, 0), true},
        {L"[PATH]==\"/etc/\"", record("a", 1, 0), true},
        {L"[PATH]==\"/e*\"", record("a", 1, 0), true},
        {L"[PATH]!=\"/e*\"", record("a", 1, 0), false},
        {L"[FILENAME]=={\"x\",\"a*\"}", record("abc", 1, 0), true},
        {L"[FILENAME]<\"abd\"", record("abc", 1, 0), true},
        {L"[FILENAME]>=\"abd\"", record("abc", 1, 0), false},
    };
    for (const FilterCase& row : table) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(row.filter)));
        const Parsed result = parse(filtered(row.filter));
        ASSERT_TRUE(result.parsed) << result.error.position << " " << result.error.expected;
        EXPECT_EQ(result.query.filter.accepts(row.record), row.accepted);
    }
}

TEST(QueryParser, NameListKeepsLiteralsForLookUp) {
    const auto [parsed, query, error] = parse(L"[FILENAME]=={\"a.txt\",\"b.txt\",\"a.txt\"}");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(query.names.onlyLiterals());
    // The second "a.txt" is dropped.
    EXPECT_EQ(query.names.literals(), (std::vector<std::string>{"a.txt", "b.txt"}));
    // A query without a clause leaves an empty filter, so the name alone decides.
    EXPECT_TRUE(query.filter.empty());
}

TEST(QueryParser, LongNameListsKeepEachNameOnce) {
    // Every name twice, and "*" twice in the middle of the second list.
    std::wstring names;
    std::wstring withAnything;
    // The second round repeats the first, so every repetition is 50000 names away from its first
    // use. Comparing each new name with all those kept so far would take billions of comparisons.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 50000; ++i) {
            const std::wstring entry = L"\"n" + std::to_wstring(i) + L"\",";
            names += entry;
            // "*" goes in just before "n25000" in each round, so literals stand on both sides of
            // it.
            withAnything += i == 25000 ? L"\"*\"," + entry : entry;
        }
    // The last comma has to go: a list that ends in a comma does not parse.
    names.pop_back();
    withAnything.pop_back();
    const auto [parsed, query, error] = parse(L"[FILENAME]=={" + names + L"}");
    ASSERT_TRUE(parsed);
    EXPECT_TRUE(query.names.onlyLiterals());
    EXPECT_EQ(query.names.literals().size(), 50000u);
    // Literals keep the order in which they first appeared; sorted as text, the last would be
    // "n9999".
    EXPECT_EQ(query.names.literals().back(), "n49999");
    EXPECT_TRUE(query.names.matches("n49999"));
    EXPECT_FALSE(query.names.matches("n50000"));

    const Parsed anything = parse(L"[FILENAME]=={" + withAnything + L"}");
    ASSERT_TRUE(anything.parsed);
    // One "*" makes the whole list match anything, even "n50000", which is not in it, however many
    // literals surround it.
    EXPECT_TRUE(anything.query.names.matchesAnything());
    EXPECT_FALSE(anything.query.names.onlyLiterals());
    EXPECT_TRUE(anything.query.names.matches("n50000"));
}

} // namespace
