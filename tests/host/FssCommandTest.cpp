// fss as a process, driving the fake plug-in: exit statuses, output forms, batch, settings.
#include "FssProcess.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

namespace {

using hosttest::fakePluginPath;
using hosttest::FssRun;
using hosttest::lines;
using hosttest::runFss;

// Puts the plug-in option in front of the test's own arguments, so a list such as {"Echo",
// "text=x"} runs as fss --plugin PATH Echo text=x. `arguments` is taken by value because it is
// changed here. `input` goes on to runFss and matters to the batch runs that read "-".
FssRun fake(std::vector<std::string> arguments, const std::string& input = "") {
    arguments.insert(arguments.begin(), {"--plugin", fakePluginPath()});
    return runFss(arguments, input);
}

// Four ways to get the command line wrong: no expression at all, an unknown option, a property
// without an equals sign, and --info together with an expression. Each must leave standard output
// empty, so a caller that captures it never mistakes a hint for a result.
TEST(FssCommand, UsageErrorsExitTwoWithAHint) {
    // The first element spells out its type because a bare braced list has none to deduce; the
    // other lists then convert to it.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"--bogus"}, {"Echo", "novalue"}, {"--info", "Echo", "a=b"}}) {
        const FssRun run = fake(arguments);
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("Try 'fss --help'."), std::string::npos);
        EXPECT_EQ(run.out, "");
    }
    // Calls runFss directly, without the --plugin option that `fake` adds: help and version must
    // not depend on the test naming a plug-in.
    const FssRun help = runFss({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 can match at the start alone, so 0 means "begins with" and anything
    // else is npos. The same idiom checks message prefixes in the tests below.
    EXPECT_EQ(help.out.rfind("Usage: fss [OPTIONS] EXPRESSION [PROPERTY=VALUE ...]\n", 0), 0u);
    EXPECT_EQ(runFss({"--version"}).out, "fss 1.1.1.1\n");
}

// Each row stops at a later stage: the file cannot be opened, it opens but lacks createPlugin, or
// it initialises and registers nothing.
TEST(FssCommand, PluginsThatCannotServeExitTwoWithTheirOwnReason) {
    const struct {
        std::string plugin;
        std::string reason;
    } rows[] = {
        {"/nonexistent/libFssPlugin.so", "fss: cannot open plug-in /nonexistent/libFssPlugin.so: "},
        {hosttest::notAPluginPath(),
         "fss: plug-in " + hosttest::notAPluginPath() + " has no entry point createPlugin: "},
        {hosttest::silentPluginPath(),
         "fss: plug-in " + hosttest::silentPluginPath() + ": initialisation registered no expression"},
    };
    for (const auto& row : rows) {
        const FssRun run = runFss({"--plugin", row.plugin, "Echo", "text=x"});
        SCOPED_TRACE(run.err);
        EXPECT_EQ(run.status, 2);
        // Compared as a prefix because two of the reasons end in a colon and a detail that is left
        // open here.
        EXPECT_EQ(run.err.rfind(row.reason, 0), 0u);
        EXPECT_EQ(run.out, "");
    }
    // --info still shows who answered when nothing was registered.
    const FssRun info = runFss({"--plugin", hosttest::silentPluginPath(), "--info"});
    // The status stays 2 although name and version were printed, so a script can still tell that
    // this plug-in cannot answer anything.
    EXPECT_EQ(info.status, 2);
    EXPECT_EQ(info.out, "Fake 2.0.0.7\n");
}

// Status 0 is an answer with code 0, status 1 an answer with an error code, and status 2 a request
// that could not be put to an expression.
TEST(FssCommand, ExitStatusFollowsTheAnswer) {
    const FssRun ok = fake({"Echo", "text=hello world"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out, "hello world\n");
    EXPECT_EQ(ok.err, "");

    // Echo also hands back an empty text here; the empty output shows that not even a line end is
    // written for a failed scalar.
    const FssRun failed = fake({"Echo", "code=-12000"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.err, "fss: Echo: -12000 FSS_PLUGIN_ERROR_UNSPECIFIED_NAME\n");
    EXPECT_EQ(failed.out, "");

    // The fake plug-in's createExpression returns 0 even for a name it does not know, so this
    // refusal does not come from its return code.
    const FssRun unknown = fake({"NoSuchExpression"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "fss: unknown expression 'NoSuchExpression' (fss --info lists the expressions)\n");
}

// The names are expected in the order initializePlugin registers them, which is also alphabetical.
// A change to that list in the fake plug-in must be repeated here in both forms.
TEST(FssCommand, InfoListsNameVersionAndExpressions) {
    EXPECT_EQ(fake({"--info"}).out, "Fake 2.0.0.7\nEcho\nList\nNull\nSettings\n");
    EXPECT_EQ(
        fake({"--info", "--json"}).out,
        "{\"name\": \"Fake\", \"version\": \"2.0.0.7\", \"expressions\": [\"Echo\", \"List\", \"Null\", "
        "\"Settings\"]}\n");
}

// A property is split at its first equals sign, so text=b=c has the value "b=c". U+0091 is the
// bytes C2 91 in UTF-8; the expected literal is broken off after \x91 because the following "b" is
// a hex digit and would be read as part of the escape.
TEST(FssCommand, OutputForms) {
    // A repeated property becomes one list text, its entries separated by U+0091.
    EXPECT_EQ(fake({"Echo", "text=a", "text=b=c"}).out, "a\xc2\x91"
                                                        "b=c\n");
    EXPECT_EQ(fake({"List", "items=one", "items=two words", "items=three"}).out, "one\ntwo words\nthree\n");
    // With -0 each entry ends in a NUL, so the line feed inside "a\nb" stays part of its entry.
    // The length 6 is needed because a string built from the literal alone would stop at the first
    // NUL.
    EXPECT_EQ(fake({"List", "-0", "items=a\nb", "items=c"}).out, std::string("a\nb\0c\0", 6));
    EXPECT_EQ(fake({"-0", "Echo", "text=x"}).out, std::string("x\0", 2));
    // Without "items" the vector is empty, and an empty vector prints nothing, not an empty line.
    EXPECT_EQ(fake({"List"}).out, "");
    // Undecodable bytes go out as they came in, and as \udcXX in JSON.
    EXPECT_EQ(fake({"Echo", "text=caf\xff\xc3\xa9"}).out, "caf\xff\xc3\xa9\n");
    EXPECT_EQ(fake({"--json", "Echo", "text=caf\xff\xc3\xa9"}).out,
              "{\"id\": null, \"expression\": \"Echo\", \"code\": 0, \"result\": \"caf\\udcff\xc3\xa9\"}\n");
    // A failing vector still shows the entries it delivered in JSON, next to the code and its
    // name; the message on standard error is written as well.
    const FssRun failed = fake({"--json", "List", "items=partial", "code=-12013"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out,
              "{\"id\": null, \"expression\": \"List\", \"code\": -12013, \"result\": [\"partial\"], "
              "\"error\": \"FSS_PLUGIN_ERROR_FSS_QUERY_TIMEDOUT\"}\n");
    EXPECT_EQ(failed.err, "fss: List: -12013 FSS_PLUGIN_ERROR_FSS_QUERY_TIMEDOUT\n");
    // The fake Null expression hands back a null text, which must appear as an empty string and
    // not as a JSON null.
    EXPECT_EQ(fake({"--json", "Null"}).out,
              "{\"id\": null, \"expression\": \"Null\", \"code\": 0, \"result\": \"\"}\n");
}

TEST(FssCommand, BatchAnswersEveryLineInOrder) {
    const std::string input =
        "{\"id\": 1, \"expression\": \"Echo\", \"properties\": {\"text\": \"first\", \"delayMs\": \"300\"}}\n"
        "not json\n"
        " \t\r\n"
        "{\"id\": \"b\", \"expression\": \"List\", \"properties\": {\"items\": [\"x\", \"y\"]}}\n"
        "{\"id\": 4, \"expression\": \"Nope\"}\n"
        "{\"id\": null, \"expression\": \"Echo\", \"properties\": {\"code\": \"-12006\"}}\n"
        "{\"id\": [4], \"expression\": \"Echo\", \"properties\": {\"text\": \"\\udcff\\ud83d\\ude00\"}}\n"
        "{\"id\":1e400,\"expression\":\"Echo\",\"properties\":{\"text\":1e999,\"code\":0}}\n"
        "{\"id\": 18446744073709551617, \"expression\": \"List\", \"properties\": {\"items\": [true, "
        "-1.5]}}\n";
    const std::vector<std::string> expected = {
        "{\"id\": 1, \"expression\": \"Echo\", \"code\": 0, \"result\": \"first\"}",
        "{\"line\": 2, \"error\": \"bad input: parse error at line 2, column 1: expected a value\"}",
        "{\"id\": \"b\", \"expression\": \"List\", \"code\": 0, \"result\": [\"x\", \"y\"]}",
        "{\"id\": 4, \"line\": 5, \"error\": \"bad input: unknown expression \\\"Nope\\\"\"}",
        "{\"id\": null, \"expression\": \"Echo\", \"code\": -12006, \"result\": \"\", "
        "\"error\": \"FSS_PLUGIN_ERROR_UNSPECIFIED_ABSOLUTE_PATH\"}",
        "{\"id\": [4], \"expression\": \"Echo\", \"code\": 0, \"result\": \"\\udcff\xf0\x9f\x98\x80\"}",
        "{\"id\": 1e400, \"expression\": \"Echo\", \"code\": 0, \"result\": \"1e999\"}",
        "{\"id\": 18446744073709551617, \"expression\": \"List\", \"code\": 0, \"result\": [\"true\", "
        "\"-1.5\"]}",
    };
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("threads " + threads);
        const FssRun run = fake({"--batch", "-", "--threads", threads}, input);
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_EQ(lines(run.out), expected);
    }
}

// A plug-in that lets an exception out: fss answers the request with the expression's failure
// code and a level-1 trace line, and goes on with the next request, alone or in a batch.
TEST(FssCommand, ARequestThatThrowsIsAnsweredAndTheNextOneToo) {
    // Throwing and ordinary requests alternate, so each failure is followed by one that must still
    // be answered.
    const std::string input = "{\"expression\": \"Echo\", \"properties\": {\"throw\": \"memory\"}}\n"
                              "{\"expression\": \"Echo\", \"properties\": {\"text\": \"after\"}}\n"
                              "{\"expression\": \"Echo\", \"properties\": {\"throw\": \"broken\"}}\n"
                              "{\"expression\": \"Echo\", \"properties\": {\"text\": \"last\"}}\n";
    // Both kinds of exception give this same answer; what tells them apart is the message on
    // standard error.
    const std::string failed = "{\"id\": null, \"expression\": \"Echo\", \"code\": -12012, \"result\": \"\", "
                               "\"error\": \"FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY\"}";
    const std::vector<std::string> expected = {
        failed,
        "{\"id\": null, \"expression\": \"Echo\", \"code\": 0, \"result\": \"after\"}",
        failed,
        "{\"id\": null, \"expression\": \"Echo\", \"code\": 0, \"result\": \"last\"}",
    };
    for (const std::string threads : {"1", "2"}) {
        SCOPED_TRACE("threads " + threads);
        const FssRun run = fake({"--threads", threads, "--batch", "-"}, input);
        // In a batch a thrown request counts as an answer with an error code, so the status is 0;
        // the same request alone exits with 1 below.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines(run.out), expected);
        // Searched for and not compared whole, since with two threads the two messages may be
        // written in either order.
        EXPECT_NE(run.err.find("fss: Not enough memory to answer Echo\n"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("fss: Echo stopped by an error: broken\n"), std::string::npos) << run.err;
    }
    const FssRun single = fake({"Echo", "throw=memory"});
    EXPECT_EQ(single.status, 1);
    EXPECT_NE(single.err.find("fss: Not enough memory to answer Echo\n"), std::string::npos) << single.err;
}

TEST(FssCommand, BatchStatusAndSources) {
    // In a TempTree entry the text before the first equals sign is the file name and the rest is
    // its content.
    support::TempTree tree(
        {"requests.jsonl={\"expression\": \"Echo\", \"properties\": {\"text\": \"from file\"}}\n"});
    const FssRun fromFile = fake({"--batch", tree.path("requests.jsonl")});
    EXPECT_EQ(fromFile.status, 0);
    EXPECT_EQ(fromFile.out,
              "{\"id\": null, \"expression\": \"Echo\", \"code\": 0, \"result\": \"from file\"}\n");
    // Error codes are answers, not bad input.
    EXPECT_EQ(
        fake({"--batch", "-"}, "{\"expression\": \"Echo\", \"properties\": {\"code\": \"-1\"}}\n").status, 0);
    // An empty input is a batch of no requests, which succeeds.
    EXPECT_EQ(fake({"--batch", "-"}, "").status, 0);
    const FssRun missing = fake({"--batch", tree.path("absent.jsonl")});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.rfind("fss: cannot read batch file ", 0), 0u);
}

TEST(FssCommand, ManyBatchLinesOnManyThreadsStayInOrder) {
    std::string input;
    std::vector<std::string> expected;
    for (int i = 0; i < 400; ++i) {
        // Every seventh request, 0, 7, 14 and so on up to 399, waits 5 ms, so with eight threads
        // its successors tend to finish first and must be held back until it is written.
        const std::string delay = i % 7 == 0 ? "5" : "0";
        input += "{\"id\": " + std::to_string(i) +
                 ", \"expression\": \"Echo\", \"properties\": {\"text\": \"" + std::to_string(i) +
                 "\", \"delayMs\": \"" + delay + "\"}}\n";
        expected.push_back("{\"id\": " + std::to_string(i) +
                           ", \"expression\": \"Echo\", \"code\": 0, \"result\": \"" + std::to_string(i) +
                           "\"}");
    }
    const FssRun run = fake({"--threads", "8", "--batch", "-"}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out), expected);
}

TEST(FssCommand, SettingsReachThePluginAfterItsSectionExists) {
    support::TempTree tree(
        {"host.ini=[other]\nmaxDataAge = 1\n[FSScanner]\nmaxDataAge = 10\nincludeDirectory = /a\n"
         "includeDirectory = /b\n",
         "broken.ini=[FSScanner]\nthis line has no equals sign\n"});
    // Settings lists what the plug-in received, in order. The section is already there when the
    // plug-in is constructed, maxDataAge from [other] is not passed on, the repeated
    // includeDirectory arrives twice, and --set comes after the file's values although it stands
    // first on the command line.
    const FssRun run =
        fake({"--set", "provider=provider_standard", "--config", tree.path("host.ini"), "Settings"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "section=present\nmaxDataAge=10\nincludeDirectory=/a\nincludeDirectory=/b\n"
                       "provider=provider_standard\n");

    // The faulty line is the second of the file, and the message must name it as FILE:2.
    const FssRun broken = fake({"--config", tree.path("broken.ini"), "Settings"});
    EXPECT_EQ(broken.status, 2);
    EXPECT_EQ(broken.err.rfind("fss: " + tree.path("broken.ini") + ":2: ", 0), 0u) << broken.err;
    EXPECT_EQ(fake({"--config", tree.path("absent.ini"), "Settings"}).status, 2);
    EXPECT_EQ(fake({"--scanner-config", tree.path("absent.ini"), "Settings"}).status, 2);
    // Each mistake of a scanner configuration on a line of its own.
    tree.write("scanner.ini", "[fscanner]\nno equals\nnor here\n");
    const FssRun scanner = fake({"--scanner-config", tree.path("scanner.ini"), "Settings"});
    EXPECT_EQ(scanner.status, 2);
    EXPECT_EQ(scanner.err, "fss: " + tree.path("scanner.ini") + ":2: expected 'key = value'\nfss: " +
                               tree.path("scanner.ini") + ":3: expected 'key = value'\n");
}

TEST(FssCommand, TraceGoesWhereAsked) {
    support::TempTree tree;
    // The second check runs test -f in a shell, where status 0 means that the trace file exists as
    // a regular file.
    EXPECT_EQ(fake({"--trace", tree.path("trace.log"), "Echo", "text=x"}).status, 0);
    EXPECT_EQ(support::runCommand("test -f " + hosttest::shellQuoted(tree.path("trace.log"))), 0);
    const FssRun unwritable = fake({"--trace", tree.path("no/such/dir/trace.log"), "Echo"});
    EXPECT_EQ(unwritable.status, 2);
    EXPECT_EQ(unwritable.err.rfind("fss: cannot open trace file ", 0), 0u);
}

// fss with the fake plug-in, its standard output replaced by `redirect` and its environment
// changed by `environment` (shell assignments), both applied inside the shell.
FssRun fakeThroughShell(const std::string& environment, const std::string& redirect,
                        const std::vector<std::string>& arguments, const std::string& input = "") {
    // After -c and the script, sh takes the next word as $0 and the rest as "$@", so fss and its
    // arguments need no quoting of their own. exec replaces the shell, so the status is that of
    // fss. `environment` stands directly before exec: either an assignment such as LC_ALL=C, or a
    // command that brings its own semicolon.
    std::vector<std::string> words = {"-c", environment + " exec \"$0\" \"$@\" " + redirect,
                                      hosttest::fssPath(), "--plugin", fakePluginPath()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return hosttest::runProgram("/bin/sh", words, input);
}

TEST(FssCommand, FailedWritesAreReportedAndFail) {
    const std::string request = "{\"expression\": \"Echo\", \"properties\": {\"text\": \"x\"}}\n";
    std::vector<std::string> manyItems = {"List"};
    // The entries come to about 48 KB, enough to fill an output buffer of a few KiB several times,
    // so a write can fail midway; a short answer may fail no earlier than the final flush.
    for (int i = 0; i < 5000; ++i)
        manyItems.push_back("items=entry" + std::to_string(i));
    std::vector<std::string> manyItemsAsJson = manyItems;
    manyItemsAsJson.insert(manyItemsAsJson.begin(), "--json");
    const std::vector<std::vector<std::string>> commands = {
        {"Echo", "text=x"}, manyItems,        manyItemsAsJson,
        {"--info"},         {"--batch", "-"}, {"--batch", "-", "--threads", "3"},
    };
    for (const auto& arguments : commands) {
        SCOPED_TRACE(arguments.front() + " " + arguments.back());
        // /dev/full refuses every write with "No space left on device". All commands get the two
        // requests as input, though only the batch runs name it as their source.
        const FssRun run = fakeThroughShell("", ">/dev/full", arguments, request + request);
        EXPECT_EQ(run.status, 1);
        // The exact comparison also demands a single message, however many answers or threads met
        // the failure.
        EXPECT_EQ(run.err, "fss: write error: No space left on device\n");
    }
}

TEST(FssCommand, BatchFromADirectoryIsRefused) {
    support::TempTree tree({"dir/"});
    // On Linux a directory can be opened for reading and the failure comes with the first read, so
    // a successful open does not prove that there is a batch to read.
    const FssRun run = fake({"--batch", tree.path("dir")});
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "fss: cannot read batch file " + tree.path("dir") + ": Is a directory\n");
    EXPECT_EQ(run.out, "");
}

TEST(FssCommand, PlainCOrNoLocaleRunsInUtf8AndBytesStillRoundTrip) {
    // The third entry is a command, not an assignment, and needs its semicolon to end before exec.
    for (const std::string environment : {"LC_ALL=C", "LC_ALL=POSIX", "unset LC_ALL LANG LC_CTYPE;"}) {
        SCOPED_TRACE(environment);
        // The text has a valid two-byte character followed by a stray FF. In a plain C locale
        // without UTF-8 handling the first would not be recognised, and JSON would show it
        // differently.
        const FssRun json = fakeThroughShell(environment, "", {"--json", "Echo", "text=caf\xc3\xa9\xff"});
        EXPECT_EQ(
            json.out,
            "{\"id\": null, \"expression\": \"Echo\", \"code\": 0, \"result\": \"caf\xc3\xa9\\udcff\"}\n");
        const FssRun plain = fakeThroughShell(environment, "", {"Echo", "text=caf\xc3\xa9\xff"});
        EXPECT_EQ(plain.out, "caf\xc3\xa9\xff\n");
    }
}

TEST(FssCommand, BatchAnswersALineBeforeTheInputEnds) {
    for (const std::string threads : {"1", "4"}) {
        SCOPED_TRACE("threads " + threads);
        // The second request is written only once the first answer has arrived (or 20 s passed).
        support::TempTree tree;
        const std::string out = hosttest::shellQuoted(tree.path("out"));
        // The braces feed fss through a pipe: one request, then up to 200 polls of 0.1 s until the
        // output file is non-empty, then a copy of that file to standard error, then the second
        // request. If fss held its answers until the end of input, the copy would be empty.
        const std::string script =
            "{ echo '{\"id\": 1, \"expression\": \"Echo\"}'; i=0; while [ ! -s " + out +
            " ] && [ $i -lt 200 ]; do sleep 0.1; i=$((i+1)); done; cat " + out + " >&2" +
            "; echo '{\"id\": 2, \"expression\": \"Echo\"}'; } | \"$0\" \"$@\" >" + out;
        const FssRun run =
            hosttest::runProgram("/bin/sh", {"-c", script, hosttest::fssPath(), "--plugin", fakePluginPath(),
                                             "--batch", "-", "--threads", threads});
        // A pipeline has the status of its last command, here fss.
        EXPECT_EQ(run.status, 0);
        // This is the copy made before the second request was sent, so it holds the first answer
        // alone; anything fss itself wrote to standard error would also show up here.
        EXPECT_EQ(run.err, "{\"id\": 1, \"expression\": \"Echo\", \"code\": 0, \"result\": \"\"}\n");
        EXPECT_EQ(lines(hosttest::runProgram("/bin/cat", {tree.path("out")}).out).size(), 2u);
    }
}

} // namespace
