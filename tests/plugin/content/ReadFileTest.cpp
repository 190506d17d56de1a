/*
 * Checks the ReadFile expression, which gives the whole text of a file as one scalar, trimmed
 * unless trim is false. Tables of rows cover contents and failures, evaluated through a PluginHost
 * on files in a TempTree. Many rows exist because the two modes differ: utf8 decodes the bytes
 * itself and drops CR, while native goes by the locale and keeps it. Paths that are not regular
 * files are tried in a child process, where a hang can be cut off.
 */
#include "ContentSupport.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using content::evaluate;
using content::kUntouched;
using content::Properties;
using content::withPath;
using support::wide;

const std::wstring kReadFile = L"ReadFile";

// One file content with its properties and the text expected; a row covers a single mode, chosen
// by its fileType.
struct ReadCase {
    const char* label;
    std::string bytes;
    Properties extra; // besides path
    std::wstring expected;
};

// Only the exact value utf8 selects that mode; UTF8 and utf-8 read as native, which the kept CR
// proves. In utf8 mode a lone continuation byte counts with its low six bits: A9 gives 0x29, a
// closing parenthesis, and 9A gives 0x1A, which ends the text. A sequence cut off by the end of
// the file is dropped. The rows with a NUL pass the length 3, as the string would otherwise stop
// at the NUL.
TEST(ReadFile, ReadsAndTrimsInBothModes) {
    const std::vector<ReadCase> cases = {
        {"trim unset", "  abc  \n", {}, L"abc"},
        {"trim true", "  abc  \n", {{L"trim", L"true"}}, L"abc"},
        {"trim false keeps all", "  abc  \n", {{L"trim", L"false"}}, L"  abc  \n"},
        {"utf8 trim false keeps all",
         "  abc  \n",
         {{L"fileType", L"utf8"}, {L"trim", L"false"}},
         L"  abc  \n"},
        {"inner white space stays", " a \n b ", {{L"fileType", L"utf8"}}, L"a \n b"},
        {"empty file native", "", {}, L""},
        {"empty file utf8", "", {{L"fileType", L"utf8"}}, L""},
        {"utf8 drops CR", "a\r\nb\r\n", {{L"fileType", L"utf8"}, {L"trim", L"false"}}, L"a\nb\n"},
        {"native keeps CR", "a\r\nb\r\n", {{L"trim", L"false"}}, L"a\r\nb\r\n"},
        {"upper-case UTF8 is native", "a\r\nb", {{L"fileType", L"UTF8"}}, L"a\r\nb"},
        {"utf-8 is native", "a\r\nb", {{L"fileType", L"utf-8"}}, L"a\r\nb"},
        {"utf8 decodes", "caf\xC3\xA9 \xE2\x82\xAC", {{L"fileType", L"utf8"}}, L"caf\u00e9 \u20ac"},
        {"native decodes by the locale", "caf\xC3\xA9", {}, wide("caf\xC3\xA9")},
        {"utf8 lone A9", "x\xA9", {{L"fileType", L"utf8"}}, L"x)"},
        {"utf8 0x1A ends the text",
         "a\x1A"
         "b",
         {{L"fileType", L"utf8"}},
         L"a"},
        {"utf8 9A ends the text",
         "a\x9A"
         "b",
         {{L"fileType", L"utf8"}},
         L"a"},
        {"native 0x1A is ordinary",
         "a\x1A"
         "b",
         {},
         L"a\x1A"
         L"b"},
        {"utf8 NUL ends the text", std::string("a\0b", 3), {{L"fileType", L"utf8"}}, L"a"},
        {"native NUL ends the text", std::string("a\0b", 3), {}, L"a"},
        {"utf8 mark skipped", "\xEF\xBB\xBFx", {{L"fileType", L"utf8"}}, L"x"},
        {"utf8 mark only", "\xEF\xBB\xBF", {{L"fileType", L"utf8"}}, L""},
        {"utf8 cut mark", "\xEF\xBB", {{L"fileType", L"utf8"}}, L""},
        {"native keeps the mark bytes", "\xEF\xBB\xBFx", {}, wide("\xEF\xBB\xBFx")},
        {"utf8 cut sequence at the end", "ab\xE2\x82", {{L"fileType", L"utf8"}}, L"ab"},
    };
    support::TempTree tree;
    support::PluginHost host;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        tree.write("file", row.bytes);
        const auto outcome = evaluate(host, kReadFile, withPath(tree.path("file"), row.extra));
        EXPECT_EQ(outcome.code, 0);
        EXPECT_EQ(outcome.scalar, row.expected);
        // Even a cut sequence or an early end of text is no error: code 0 and no error-level
        // message.
        EXPECT_TRUE(outcome.texts(1).empty());
    }
}

// The open message is written at level 3, so it doesn't show among the level 1 errors that the
// other tests compare. Its spelling is part of what is compared and has to match the plug-in
// letter by letter.
TEST(ReadFile, ReportsEachOpenWithItsMode) {
    support::TempTree tree({"file=x"});
    support::PluginHost host;
    const std::wstring path = wide(tree.path("file"));
    EXPECT_EQ(evaluate(host, kReadFile, {{L"path", path}}).texts(3),
              std::vector<std::wstring>{L"File: " + path + L" opened succesfuly (native mode)"});
    EXPECT_EQ(evaluate(host, kReadFile, {{L"path", path}, {L"fileType", L"utf8"}}).texts(3),
              std::vector<std::wstring>{L"File: " + path + L" opened succesfuly (utf8 mode)"});
}

// The result is kUntouched where the expression must not write to the scalar, and empty where it
// must clear it.
struct FailureCase {
    const char* label;
    Properties properties;
    long code;
    std::wstring result;
    std::vector<std::wstring> errors;
};

TEST(ReadFile, FailuresGiveTheirCodesAndMessages) {
    support::TempTree tree({"file=x"});
    const std::wstring missing = wide(tree.path("missing"));
    // Refused properties leave the scalar alone, while a failed open empties it. trim takes only
    // true and false in lower case, so False is refused as well. The wording for a missing file
    // depends on the mode, and only the utf8 one names the path. A path that can't be converted
    // logs an error but keeps code 0.
    const std::vector<FailureCase> cases = {
        {"path unset", {}, -12006, kUntouched, {L"unspecified path", L"Properties are incorrect"}},
        {"path unset and trim wrong",
         {{L"trim", L"yes"}},
         -12006,
         kUntouched,
         {L"unspecified path", L"Properties are incorrect"}},
        {"trim yes",
         {{L"path", wide(tree.path("file"))}, {L"trim", L"yes"}},
         -12008,
         kUntouched,
         {L"invalid \"trim\" attribute value: yes", L"Properties are incorrect"}},
        {"trim in other case",
         {{L"path", wide(tree.path("file"))}, {L"trim", L"False"}},
         -12008,
         kUntouched,
         {L"invalid \"trim\" attribute value: False", L"Properties are incorrect"}},
        {"missing file native", {{L"path", missing}}, -12007, L"", {L"Error opening file"}},
        {"missing file utf8",
         {{L"path", missing}, {L"fileType", L"utf8"}},
         -12007,
         L"",
         {L"Problem opening the file: " + missing}},
        {"path not convertible", {{L"path", L"/tmp/\xD800"}}, 0, L"", {L"Path is NULL"}},
    };
    support::PluginHost host;
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        const auto outcome = evaluate(host, kReadFile, row.properties);
        EXPECT_EQ(outcome.code, row.code);
        EXPECT_EQ(outcome.scalar, row.result);
        EXPECT_EQ(outcome.texts(1), row.errors);
    }
}

TEST(ReadFile, MessagesCarryTheirScopes) {
    support::PluginHost host;
    // No properties at all, so validation fails and both messages appear without any file being
    // involved.
    const auto outcome = evaluate(host, kReadFile, {});
    ASSERT_EQ(outcome.records.size(), 2u);
    EXPECT_EQ(outcome.records[0].scope, L"") << "validation writes into a scope without a name";
    EXPECT_EQ(outcome.records[1].scope, L"ReadFile::getScalarResult(PluginSDK::String &");
}

// The path travels as a wide string and must come back as the same bytes for the open to succeed.
// A symbolic link has to be followed to its target.
TEST(ReadFile, ReadsThroughLinksAndUndecodableNames) {
    support::TempTree tree({"dir/target=linked text", "dir/link -> target"});
    // A single E9 byte at the end is not valid UTF-8, so this file name can't be decoded under a
    // UTF-8 locale.
    tree.write("caf\xE9", "raw name");
    support::PluginHost host;
    for (const char* mode : {"native", "utf8"}) {
        SCOPED_TRACE(mode);
        const Properties type =
            std::string(mode) == "utf8" ? Properties{{L"fileType", L"utf8"}} : Properties{};
        EXPECT_EQ(evaluate(host, kReadFile, withPath(tree.path("dir/link"), type)).scalar, L"linked text");
        const auto raw = evaluate(host, kReadFile, withPath(tree.path("caf\xE9"), type));
        EXPECT_EQ(raw.code, 0);
        EXPECT_EQ(raw.scalar, L"raw name");
    }
}

// Each kind must be refused at once, whatever the mode; a hang kills the child and fails.
TEST(ReadFile, RefusesWhatIsNotARegularFile) {
    // The trailing slash makes dir a directory.
    support::TempTree tree({"dir/"});
    ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
    // Binding is enough to create the socket's entry in the file system; nothing listens or
    // connects.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zeroed, so the path copied in below is followed by a terminating zero.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree.path("socket");
    // Strictly less, to leave room for that zero; a TempTree in a very long directory stops the
    // test here.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);

    // These fail in different ways if opened like a file: a FIFO can block, /dev/zero never ends,
    // and /dev/null would pass for an empty file.
    const std::vector<std::string> paths = {tree.path("fifo"), socketPath, "/dev/null", "/dev/zero",
                                            tree.path("dir")};
    for (const auto& path : paths) {
        for (const bool utf8 : {false, true}) {
            SCOPED_TRACE(path + (utf8 ? " utf8" : " native"));
            // A fresh child and host for each path and mode, so one hang can't spoil the next try.
            const auto answer = content::evaluateInChild(
                kReadFile, withPath(path, utf8 ? Properties{{L"fileType", L"utf8"}} : Properties{}));
            ASSERT_TRUE(answer.has_value()) << "the evaluation hung or crashed";
            const std::wstring message =
                utf8 ? L"Problem opening the file: " + wide(path) : L"Error opening file";
            // Code -12007, an emptied scalar rather than the preset marker, no entries, then the
            // one message of that mode.
            EXPECT_EQ(*answer, L"-12007||0|" + message);
        }
    }
    ::close(listener);
}

TEST(ReadFile, GivesTheHostName) {
    std::ifstream file("/etc/hostname");
    if (!file)
        GTEST_SKIP() << "no /etc/hostname here";
    std::string name;
    // Takes the first line without its newline, which equals the trimmed text as long as the file
    // holds a single line without outer blanks.
    std::getline(file, name);
    support::PluginHost host;
    const auto outcome = host.evaluate(kReadFile, {{L"path", L"/etc/hostname"}});
    EXPECT_EQ(outcome.code, 0);
    EXPECT_EQ(outcome.scalar.str(), wide(name));
}

} // namespace
