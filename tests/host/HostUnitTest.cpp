// The host's pure parts: the command line and the JSON codec.
#include "ErrorNames.h"
#include "JsonCodec.h"
#include "Options.h"
#include "Output.h"
#include "TextEncoding.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

namespace {

using host::NamedValue;

// Checks the command-line parser, request decoder, result encoders, error names and plain output
// by calling them directly in the test process. The larger tests walk tables that pair an input
// with the exact value or message expected, and a scoped trace names the failing row. Two
// conventions run through the wide text: U+0091 separates the entries of a list, and
// U+DC80..U+DCFF stands for a byte that does not decode. Conversion to bytes depends on the
// process locale, so the fixture selects C.UTF-8 before each test.
class HostUnitTest : public ::testing::Test {
protected:
    void SetUp() override { std::setlocale(LC_ALL, "C.UTF-8"); }
    // LC_ALL belongs to the whole process. Whatever a test selected is replaced by the "C" locale
    // a C program starts in, so nothing that runs later inherits it.
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// Messages are compared in full, so rewording one in the parser means changing it here too. The
// numeric rows sit just outside the limits: 0 threads is one below the minimum, trace level 4 is
// one above the maximum, and "4x" shows that text after the digits is not ignored.
TEST_F(HostUnitTest, CommandLineUsageErrors) {
    const struct {
        std::vector<std::string> arguments;
        std::string error;
    } rows[] = {
        {{}, "no expression given"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"-x", "Echo"}, "unknown option '-x'"},
        {{"Echo", "novalue"}, "PROPERTY=VALUE expected, got 'novalue'"},
        {{"Echo", "=value"}, "PROPERTY=VALUE expected, got '=value'"},
        {{"--set", "noequals", "Echo"}, "--set expects KEY=VALUE, got 'noequals'"},
        {{"--plugin"}, "option '--plugin' needs a value"},
        {{"--json=yes", "Echo"}, "option '--json' takes no value"},
        {{"--info", "Echo", "a=1"}, "'--info' takes one expression name and no properties"},
        {{"help", "Echo", "a=1"}, "'help' takes one expression name"},
        {{"help", "--info"}, "'help' and '--info' exclude each other"},
        {{"--batch", "-", "Echo"}, "'--batch' takes no expression"},
        {{"--info", "--batch", "-"}, "options '--info' and '--batch' exclude each other"},
        {{"--threads", "2", "Echo"}, "--threads applies only to --batch"},
        {{"--batch", "-", "--threads", "0"}, "--threads expects a number from 1 to 256, got '0'"},
        {{"--batch", "-", "--threads", "4x"}, "--threads expects a number from 1 to 256, got '4x'"},
        {{"--trace-level", "4", "--info"}, "--trace-level expects a number from 0 to 3, got '4'"},
        {{"-0", "--json", "Echo"}, "-0 applies only to the plain output of one expression"},
        {{"-0", "--batch", "-"}, "-0 applies only to the plain output of one expression"},
    };
    for (const auto& row : rows) {
        // The message labels the row because the arguments are a vector, not one printable text.
        SCOPED_TRACE(row.error);
        const auto parsed = host::parseCommandLine(row.arguments);
        // A rejected line yields no options at all, so a caller has nothing half parsed to act on.
        EXPECT_FALSE(parsed.options.has_value());
        EXPECT_EQ(parsed.error, row.error);
    }
}

TEST_F(HostUnitTest, CommandLineOptionsAndProperties) {
    // An option's value may follow "=" in the same word, as with --plugin, or be the next word, as
    // with --set. Options are still recognised after the expression: --json stands behind three
    // properties.
    const auto parsed = host::parseCommandLine({"--plugin=/p.so", "--set", "maxDataAge=5", "--config",
                                                "a.ini", "FindFilePathEx", "names=a.txt", "rootPath=/x=y",
                                                "names=b.txt", "--json", "--", "--names=c"});
    // Binding the reference below needs a value, so a failed parse ends the test here and prints
    // the parser's own message.
    ASSERT_TRUE(parsed.options.has_value()) << parsed.error;
    const host::Options& options = *parsed.options;
    EXPECT_EQ(options.mode, host::Mode::Evaluate);
    EXPECT_EQ(options.pluginPath, "/p.so");
    EXPECT_EQ(options.configFiles, std::vector<std::string>{"a.ini"});
    EXPECT_EQ(options.settings, (std::vector<NamedValue>{{L"maxDataAge", L"5"}}));
    EXPECT_TRUE(options.json);
    // The first word that is neither an option nor an option's value is the expression; the words
    // after it are properties. "names" comes twice, and a.txt and b.txt end up in one entry,
    // joined by U+0091, at the place of the first, ahead of rootPath.
    EXPECT_EQ(options.expression, L"FindFilePathEx");
    // Joined in order of appearance; a word splits at its first "="; after "--" nothing is an option.
    EXPECT_EQ(options.properties,
              (std::vector<NamedValue>{
                  {L"names", L"a.txt\u0091b.txt"}, {L"rootPath", L"/x=y"}, {L"--names", L"c"}}));
}

TEST_F(HostUnitTest, CommandLineModes) {
    // A request for help does not end the parse: a bad option behind it is still an error.
    EXPECT_EQ(host::parseCommandLine({"--help", "--bogus-is-never-reached"}).error,
              "unknown option '--bogus-is-never-reached'");
    EXPECT_EQ(host::parseCommandLine({"-h"}).options->mode, host::Mode::Help);
    EXPECT_EQ(host::parseCommandLine({"--version"}).options->mode, host::Mode::Version);
    // "help" where the expression would be: the list, or one expression's properties.
    EXPECT_EQ(host::parseCommandLine({"help"}).options->mode, host::Mode::Help);
    // An option in front does not stop "help" from being recognised, and the name after it selects
    // Mode::Info, the mode that answers --info.
    const auto described = host::parseCommandLine({"-q", "help", "ReadFile"});
    EXPECT_EQ(described.options->mode, host::Mode::Info);
    EXPECT_EQ(described.options->expression, L"ReadFile");
    EXPECT_TRUE(described.options->quiet);
    // "--" also takes the special meaning from "help", so an expression of that name can still be
    // reached.
    EXPECT_EQ(host::parseCommandLine({"--", "help"}).options->expression, L"help");
    const auto batch =
        host::parseCommandLine({"--batch", "-", "--threads", "4", "--trace", "-", "--trace-level", "2"});
    ASSERT_TRUE(batch.options.has_value()) << batch.error;
    EXPECT_EQ(batch.options->mode, host::Mode::Batch);
    // A single dash is accepted as an option's value although it starts like an option, and it is
    // stored as written.
    EXPECT_EQ(batch.options->batchSource, "-");
    EXPECT_EQ(batch.options->threads, 4u);
    EXPECT_EQ(batch.options->traceTarget, std::optional<std::string>("-"));
    EXPECT_EQ(batch.options->traceLevel, 2);
    // Undecodable bytes in a word survive as U+DC80..U+DCFF.
    const auto bytes = host::parseCommandLine({"ReadFile", "path=/tmp/caf\xff"});
    // The byte 0xff becomes 0xDC00 + 0xFF = U+DCFF. Because the mapping is one to one, the
    // original byte can be restored on output.
    EXPECT_EQ(bytes.options->properties.at(0).second, L"/tmp/caf\xdcff");
}

TEST_F(HostUnitTest, RequestsThatDecode) {
    const struct {
        std::string line;
        std::wstring expression;
        // Lists arrive flattened into one text: ["a", "b"] becomes a, U+0091, b, and an empty list
        // becomes an empty text. The property itself stays present in that case.
        std::vector<NamedValue> properties;
        // Spacing inside a nested id is kept, but blanks around it are not: "-0.5e+3 ," gives
        // "-0.5e+3". A request without an id gets the text "null", which can go into an answer
        // directly.
        std::string id; // as written
    } rows[] = {
        {R"({"expression": "FindFilePath"})", L"FindFilePath", {}, "null"},
        {R"({"id": 7, "expression": "E", "properties": {"name": "hosts", "names": ["a", "b"]}})",
         L"E",
         {{L"name", L"hosts"}, {L"names", L"a\u0091b"}},
         "7"},
        {R"({"properties": {"names": []}, "expression": "E", "id": {"k": [1, "x"]}})",
         L"E",
         {{L"names", L""}},
         R"({"k": [1, "x"]})"},
        // Numbers beyond any machine range, and truth values, are their text.
        {R"({"id": 18446744073709551617, "expression": "E", "properties": {"size": 1e400, "values": [7, 1e999], "trim": false}})",
         L"E",
         {{L"size", L"1e400"}, {L"values", L"7\u00911e999"}, {L"trim", L"false"}},
         "18446744073709551617"},
        {"{\"id\":-0.5e+3 ,\"expression\":\"E\"}\r", L"E", {}, "-0.5e+3"},
        // A lone \udcXX is an undecodable byte; the second half of a surrogate pair is not.
        {R"({"expression": "E", "properties": {"path": "/a\udcff\uDC80", "pair": "\ud800\udc80", "e": "\u00e9"}})",
         L"E",
         {{L"path", L"/a\xdcff\xdc80"},
          {L"pair", std::wstring(1, static_cast<wchar_t>(0x10080))},
          {L"e", L"\u00e9"}},
         "null"},
        // An escaped backslash before "udc80" is plain text.
        {R"({"expression": "E", "properties": {"p": "\\udc80"}})", L"E", {{L"p", L"\\udc80"}}, "null"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const auto decoded = host::decodeRequest(row.line, 1);
        ASSERT_TRUE(decoded.request.has_value()) << std::string(decoded.error.begin(), decoded.error.end());
        EXPECT_EQ(decoded.request->expression, row.expression);
        EXPECT_EQ(decoded.request->properties, row.properties);
        EXPECT_EQ(decoded.request->id, row.id);
    }
}

// Columns count from 1 and point at the offending character. In {"id": 01} the zero at column 8 is
// a complete number, so the 1 at column 9 is where a comma or brace was due. When the text ends
// too early, the column is one past its last character.
TEST_F(HostUnitTest, RequestsThatAreBadInput) {
    const struct {
        std::string line;
        std::wstring reason;
        // In these rows an id survives only if it was read before the offending key and the JSON
        // syntax holds. {"expression": 5, "id": 3} fails before reaching its id, and a syntax
        // error after a complete id drops it. With two ids the first one is kept.
        std::optional<std::string> id = std::nullopt; // kept for the answer when the line had one
    } rows[] = {
        {"", L"parse error at line 9, column 1: the line ends where a value should start"},
        {"{\"expression\": \"E\"", L"parse error at line 9, column 19: expected ',' or '}'"},
        {"{\"id\": 1e400 ,}", L"parse error at line 9, column 15: expected a key in double quotes"},
        {"{\"id\": 01}", L"parse error at line 9, column 9: expected ',' or '}'"},
        {"{\"id\": 1.}", L"parse error at line 9, column 10: expected a digit"},
        {"[1, 2]", L"not a JSON object"},
        {"{} {}", L"parse error at line 9, column 4: unexpected text after the value"},
        {std::string(300, '[') + std::string(300, ']'),
         L"parse error at line 9, column 258: nesting deeper than 256 levels"},
        {"{}", L"missing \"expression\""},
        {R"({"id": [1, "x"], "expression": ""})", L"\"expression\" is not a non-empty text", R"([1, "x"])"},
        {R"({"expression": 5, "id": 3})", L"\"expression\" is not a non-empty text"},
        {R"({"id": 1, "id": 2, "expression": "E"})", L"key \"id\" is given twice", "1"},
        {R"({"id": 7, "expression": "E", "propertes": {}})", L"unknown key \"propertes\"", "7"},
        {R"({"expression": "E", "properties": []})", L"\"properties\" is not an object"},
        {R"({"expression": "E", "properties": {"n": null}})",
         L"property \"n\" is neither a text, a number, true, false nor a list of them"},
        {R"({"expression": "E", "properties": {"n": ["a", {}]}})",
         L"property \"n\" is a list with an entry that is not a text, a number, true or false"},
        {R"({"expression": "E", "properties": {"n": "a", "n": "b"}})",
         L"property \"n\" is given twice (give a list instead)"},
        {R"({"expression": "E", "properties": {"": "x"}})", L"a property has an empty name"},
        {R"({"expression": "E", "properties": {"n": "a\u0000b"}})",
         L"parse error at line 9, column 43: a text holds the NUL character \\u0000"},
        {R"({"expression": "E", "properties": {"n": "\ud800"}})",
         L"parse error at line 9, column 42: a lone surrogate \\ud800"},
        {R"({"expression": "E", "properties": {"n": "\udc7f"}})",
         L"parse error at line 9, column 42: a lone surrogate \\udc7f"},
        {R"({"expression": "E", "properties": {"n": "\x"}})",
         L"parse error at line 9, column 42: an unknown escape inside a text"},
        {"{\"expression\": \"a\tb\"}",
         L"parse error at line 9, column 18: a control character inside a text (write it as an escape)"},
        {"{\"expression\": \"\xff\"}",
         L"parse error at line 9, column 17: a byte that is not UTF-8 (a raw byte is written \\udcXX)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        // The 9 appears only in the parse errors. The other reasons leave the line number out, and
        // encodeBadInput writes it as a separate member.
        const auto decoded = host::decodeRequest(row.line, 9);
        EXPECT_FALSE(decoded.request.has_value());
        EXPECT_EQ(decoded.error, row.reason);
        EXPECT_EQ(decoded.id, row.id);
    }
}

// A line may name a great many properties; a name given twice is found wherever it lies.
TEST_F(HostUnitTest, ManyPropertiesDecodeAndARepeatAmongThemIsBadInput) {
    // Comparing each name with all earlier ones would take about 20 billion comparisons at this
    // size, so a quadratic duplicate check would show up as a test that hardly ends.
    constexpr int kProperties = 200000;
    std::string line = R"({"expression": "ReadFile", "properties": {)";
    // Each property ends with a comma and a blank, so the unfinished line can be completed by
    // either of the two endings used below.
    for (int i = 0; i < kProperties; ++i)
        line += "\"p" + std::to_string(i) + "\": \"v\", ";
    const std::string unique = line + R"("path": "/x"}})";
    const auto decoded = host::decodeRequest(unique, 1);
    ASSERT_TRUE(decoded.request.has_value()) << host::toOutputBytes(decoded.error);
    EXPECT_EQ(decoded.request->properties.size(), static_cast<size_t>(kProperties + 1));
    // p123456 was generated in the middle of the line, far from its repeat at the end, so
    // comparing neighbours alone would not find it.
    const auto repeated = host::decodeRequest(line + R"("p123456": "again"}})", 2);
    EXPECT_FALSE(repeated.request.has_value());
    EXPECT_EQ(repeated.error, L"property \"p123456\" is given twice (give a list instead)");
}

TEST_F(HostUnitTest, EncodedResults) {
    host::Evaluation vector;
    // This flag makes the result a JSON array. The code is left at its default, which the expected
    // answer shows to be 0.
    vector.vector = true;
    for (const wchar_t* entry : {L"/etc/", L"caf\xdcff\"\n\t\\", L"\u00e9\U0001F600"})
        vector.entries.addString(std::wstring_view(entry));
    EXPECT_EQ(host::encodeEvaluation("null", L"FindFilePath", vector),
              "{\"id\": null, \"expression\": \"FindFilePath\", \"code\": 0, \"result\": "
              "[\"/etc/\", \"caf\\udcff\\\"\\n\\t\\\\\", \"\xc3\xa9\xf0\x9f\x98\x80\"]}");

    host::Evaluation failed;
    failed.code = -12007;
    const auto request = host::decodeRequest(R"({"id": ["x\udc80", 2.5], "expression": "ReadFile"})", 1);
    ASSERT_TRUE(request.request.has_value());
    // A nonzero code adds an "error" member holding the name from errorName. The result is a
    // single empty text here because the vector flag was not set.
    EXPECT_EQ(
        host::encodeEvaluation(request.request->id, L"ReadFile", failed),
        "{\"id\": [\"x\\udc80\", 2.5], \"expression\": \"ReadFile\", \"code\": -12007, \"result\": \"\", "
        "\"error\": \"FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE\"}");

    EXPECT_EQ(host::encodeBadInput(std::nullopt, 3, L"unknown key \"\x01\""),
              "{\"line\": 3, \"error\": \"bad input: unknown key \\\"\\u0001\\\"\"}");
    EXPECT_EQ(host::encodeBadInput(std::string("{\"k\": 1e400}"), 4, L"x"),
              "{\"id\": {\"k\": 1e400}, \"line\": 4, \"error\": \"bad input: x\"}");
}

TEST_F(HostUnitTest, ErrorNames) {
    EXPECT_STREQ(host::errorName(-12000), "FSS_PLUGIN_ERROR_UNSPECIFIED_NAME");
    EXPECT_STREQ(host::errorName(-12014), "FSS_PLUGIN_ERROR_FSS_PROVIDER_NOT_INITED");
    EXPECT_STREQ(host::errorName(-12022), "FSS_PLUGIN_ERROR_DESCRIPTION_IS_EMPTY");
    // -12010 and -12016 lie between known codes, so the lookup must not assume an unbroken range.
    // Unknown codes get a fixed text instead of a null pointer.
    EXPECT_STREQ(host::errorName(-12010), "UNKNOWN_ERROR");
    EXPECT_STREQ(host::errorName(-12016), "UNKNOWN_ERROR");
}

TEST_F(HostUnitTest, PlainOutputKeepsUndecodableBytes) {
    EXPECT_EQ(host::toOutputBytes(L"/tmp/caf\xdcff\u00e9"), "/tmp/caf\xff\xc3\xa9");
    // Changes the locale in mid-test; the fixture restores its own choice before the next one.
    std::setlocale(LC_ALL, "C");
    // A character the locale cannot encode still goes out, as UTF-8.
    EXPECT_EQ(host::toOutputBytes(L"\xdc80\u00e9"), "\x80\xc3\xa9");
    // A surrogate that is no escaped byte has no UTF-8 form.
    EXPECT_EQ(host::jsonQuoted(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "\"a\xef\xbf\xbd"
                                                                                        "b\"");
}

// A large answer is converted in pieces on threads: the bytes are still every entry's, in order,
// also where a piece holds entries that are not ASCII or do not decode, and empty ones.
TEST_F(HostUnitTest, LargePlainOutputKeepsTheOrderOfEveryEntry) {
    host::Evaluation evaluation;
    evaluation.vector = true;
    for (int i = 0; i < 40000; ++i) {
        std::wstring text = L"/d" + std::to_wstring(i / 100) + L"/f" + std::to_wstring(i);
        // Hits nine entries: 7, 5006 and so on up to 39999, the very last, so the unusual text is
        // spread over the whole range.
        if (i % 4999 == 7)
            text += L"caf\u00e9\xdcff";
        // Empties six entries, from 3 to 35008. An empty entry must still produce its terminator.
        if (i % 7001 == 3)
            text.clear();
        evaluation.entries.addString(text.c_str());
    }
    for (const bool nulSeparated : {false, true}) {
        std::string expected;
        // The reference is built one entry after another with toOutputBytes, so it does not depend
        // on how the writer divides its work.
        for (int i = 0; i < evaluation.entries.size(); ++i)
            expected += host::toOutputBytes(evaluation.entries[i].view()) + (nulSeparated ? '\0' : '\n');
        std::FILE* file = std::tmpfile();
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(host::writePlainResult(file, evaluation, nulSeparated), 0);
        // C requires repositioning between writing and reading the same stream; this also flushes
        // what is still buffered.
        std::rewind(file);
        // One byte more than expected, so surplus output makes the read longer and the comparison
        // fails instead of being cut off unnoticed.
        std::string written(expected.size() + 1, '\0');
        written.resize(std::fread(&written[0], 1, written.size(), file));
        std::fclose(file);
        EXPECT_EQ(written, expected);
    }
}

} // namespace
