/*
 * Checks the two functions beneath the file expressions: getNextChar, which decodes one character
 * from a byte stream, and gettoken, which splits text piece by piece. The decoder rows go through
 * a temporary file, as it reads from a FILE. gettoken remembers its position between calls, a null
 * text meaning to go on, so its cases are sequences of steps whose order matters. The same steps
 * run for wide and byte text, and the last tests check reuse of an answer and separation between
 * threads.
 */
#include "TextFileReader.h"

#include "FssPluginConstants.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using FssPlugin::getNextChar;
using FssPlugin::gettoken;

// Every answer of getNextChar over the bytes, up to and including the first EndOfFile.
std::vector<wchar_t> decodeAll(const std::string& bytes) {
    std::FILE* stream = std::tmpfile();
    if (stream == nullptr)
        return {};
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    // Back to the start: the stream is written and read through one position, and a read must not
    // directly follow a write.
    std::rewind(stream);
    std::vector<wchar_t> answers;
    // Each answer before the end uses up at least one byte, so n bytes give at most n + 1 answers.
    // The size check stops the loop if the decoder never reports the end.
    do
        answers.push_back(getNextChar(stream));
    while (answers.back() != EndOfFile && answers.size() <= bytes.size());
    std::fclose(stream);
    return answers;
}

struct DecodeCase {
    const char* label;
    std::string bytes;
    std::vector<wchar_t> answers;
};

// The decoder computes without validating. E2 82 AC gives 0x2000 + 0x80 + 0x2C = 0x20AC. In C3 41
// the second byte isn't checked, only its low six bits count: 0xC0 + 0x01 = 0xC1. Surrogates and
// values above U+10FFFF are therefore kept. Anything that computes to 0x1A, such as a lone 9A or
// the overlong C0 9A, can't be told from the end of the file.
TEST(GetNextChar, DecodesEverySequenceAsComputed) {
    const wchar_t end = EndOfFile;
    const std::vector<DecodeCase> cases = {
        {"ascii", "ab", {L'a', L'b', end}},
        {"two bytes", "\xC3\xA9", {0xE9, end}},
        {"three bytes", "\xE2\x82\xAC", {0x20AC, end}},
        {"four bytes", "\xF0\x9F\x98\x80", {0x1F600, end}},
        {"lone continuation A9", "\xA9", {0x29, end}},
        {"lone continuations", "\x80\xBFz", {0x00, 0x3F, L'z', end}},
        {"continuation byte not checked", "\xC3\x41z", {0xC1, L'z', end}},
        {"surrogate kept", "\xED\xA0\x80", {0xD800, end}},
        {"beyond U+10FFFF kept", "\xF4\x90\x80\x80", {0x110000, end}},
        {"five bytes", "\xF8\x88\x80\x80\x80", {0x200000, end}},
        {"lead FE drops bits above 31",
         "\xFE\xBF\xBF\xBF\xBF\xBF\xBF",
         {static_cast<wchar_t>(0xFFFFFFFFu), end}},
        {"lead FF consumes seven bytes", "\xFF\x80\x80\x80\x80\x80\x80\x81z", {0x01, L'z', end}},
        {"truncated at end of file", "a\xE2\x82", {L'a', end}},
        {"truncated lead only", "\xF0", {end}},
        {"0x1A reads as the end",
         "a\x1A"
         "b",
         {L'a', end}},
        {"lone 9A is 0x1A",
         "\x9A"
         "b",
         {end}},
        {"overlong two-byte 0x1A",
         "\xC0\x9A"
         "b",
         {end}},
        {"overlong three-byte 0x1A",
         "\xE0\x80\x9A"
         "b",
         {end}},
        {"empty", "", {end}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(decodeAll(row.bytes), row.answers);
    }
}

TEST(GetNextChar, NullStreamGivesZero) { EXPECT_EQ(getNextChar(nullptr), L'\0'); }

// Both widths share the rules; each row is run in both.
struct SplitStep {
    bool newText; // pass the row's text, else null
    // 0 means no separator: the whole rest of the text is one token.
    char separator;
    // How many tokens to skip first, counted from the current position; a negative value skips
    // none.
    int index;
    // An empty string is a token of its own, distinct from null, which says that no token is left.
    std::optional<std::string> answer; // nothing: null
};

// The steps share one split, so a step with newText false depends on those before it.
struct SplitCase {
    const char* label;
    std::string text;
    std::vector<SplitStep> steps;
};

// Adjacent separators enclose an empty token and a trailing one is followed by one, so a, two
// newlines, b and a newline give a, empty, b, empty and then null. Skipping counts too: index 1 on
// x,y,z answers y, and the next call goes on with z. Once null has been answered, it stays null
// until a new text is passed.
const std::vector<SplitCase>& splitCases() {
    static const std::vector<SplitCase> cases = {
        {"adjacent and trailing separators",
         "a\n\nb\n",
         {{true, '\n', 0, "a"},
          {false, '\n', 0, ""},
          {false, '\n', 0, "b"},
          {false, '\n', 0, ""},
          {false, '\n', 0, std::nullopt},
          {false, '\n', 0, std::nullopt}}},
        {"empty text", "", {{true, '\n', 0, ""}, {false, '\n', 0, std::nullopt}}},
        {"index skips tokens", "x,y,z", {{true, ',', 2, "z"}, {false, ',', 0, std::nullopt}}},
        {"index past the last token", "x,y,z", {{true, ',', 3, std::nullopt}}},
        {"index then continue", "x,y,z", {{true, ',', 1, "y"}, {false, ',', 0, "z"}}},
        {"negative index acts as 0", "x,y", {{true, ',', -4, "x"}, {false, ',', -1, "y"}}},
        {"separator 0 answers the rest", "x,y,z", {{true, 0, 0, "x,y,z"}, {false, 0, 0, std::nullopt}}},
        {"separator 0 after a token", "x,y,z", {{true, ',', 0, "x"}, {false, 0, 0, "y,z"}}},
        {"separator 0 with index above 0",
         "x,y",
         {{true, 0, 1, std::nullopt}, {false, ',', 0, std::nullopt}}},
        {"no separator in the text", "abc", {{true, ',', 0, "abc"}, {false, ',', 0, std::nullopt}}},
        {"a new text restarts",
         "p,q",
         {{true, ',', 0, "p"}, {true, ',', 1, "q"}, {false, ',', 0, std::nullopt}}},
    };
    return cases;
}

template <class Char> void runSplitCases() {
    using Text = std::basic_string<Char>;
    for (const auto& row : splitCases()) {
        SCOPED_TRACE(row.label);
        // Widens char by char, which is enough because the rows are plain ASCII.
        const Text original(row.text.begin(), row.text.end());
        // gettoken takes a pointer to writable text, so it gets a copy, and the original is kept
        // for the comparison at the end.
        Text text = original;
        for (const auto& step : row.steps) {
            const Char* answer =
                gettoken(step.newText ? text.data() : nullptr, Char(step.separator), step.index);
            if (!step.answer) {
                EXPECT_EQ(answer, nullptr);
            } else {
                // A null here would be dereferenced in the next check; ASSERT leaves the whole
                // function, so later rows are not run.
                ASSERT_NE(answer, nullptr);
                EXPECT_EQ(Text(answer), Text(step.answer->begin(), step.answer->end()));
            }
        }
        EXPECT_EQ(text, original) << "the caller's text is never written to";
    }
}

TEST(Gettoken, WideSplits) { runSplitCases<wchar_t>(); }
TEST(Gettoken, ByteSplits) { runSplitCases<char>(); }

TEST(Gettoken, AnEarlierAnswerMayStartTheNextSplit) {
    std::wstring text = L"one two,three";
    const wchar_t* first = gettoken(text.data(), L',', 0);
    ASSERT_NE(first, nullptr);
    // first is an answer of gettoken passed back in as new text. Index 1 skips one, so the answer
    // is two; the function must cope with input that may lie in its own storage.
    const wchar_t* word = gettoken(const_cast<wchar_t*>(first), L' ', 1);
    ASSERT_NE(word, nullptr);
    EXPECT_EQ(std::wstring(word), L"two");
}

// The main thread stops after a, another thread runs a complete split, and the main thread must
// then go on with b as if nothing had happened.
TEST(Gettoken, EachThreadKeepsItsOwnSplit) {
    std::wstring text = L"a,b,c";
    ASSERT_EQ(std::wstring(gettoken(text.data(), L',', 0)), L"a");
    std::vector<std::wstring> otherTokens;
    std::thread other([&otherTokens] {
        EXPECT_EQ(gettoken(nullptr, L',', 0), nullptr) << "a thread starts without a split";
        // The text belongs to the thread and lives until its loop has ended, so the split never
        // outlasts it.
        std::wstring own = L"x,y";
        for (const wchar_t* token = gettoken(own.data(), L',', 0); token != nullptr;
             token = gettoken(nullptr, L',', 0))
            otherTokens.emplace_back(token);
    });
    // Joined before otherTokens is read, as the other thread fills it without a lock.
    other.join();
    EXPECT_EQ(otherTokens, (std::vector<std::wstring>{L"x", L"y"}));
    EXPECT_EQ(std::wstring(gettoken(nullptr, L',', 0)), L"b");
    EXPECT_EQ(std::wstring(gettoken(nullptr, L',', 0)), L"c");
}

} // namespace
