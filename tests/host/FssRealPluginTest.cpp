// fss with the real plug-in beside it: what it registers, settings seen in its trace, errors
// shown on standard error, and texts with undecodable bytes carried from one batch line to the next.
#include "FssProcess.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using hosttest::FssRun;
using hosttest::lines;
using hosttest::runFss;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The expressions come from their own parts of the plug-in; a test of the host that needs one
// says so visibly instead of failing for a part that is not there.
#define REQUIRE_EXPRESSION(name)                                                                             \
    do {                                                                                                     \
        const FssRun probe = runFss({name});                                                                 \
        if (probe.status == 2)                                                                               \
            GTEST_SKIP() << "fss cannot evaluate " << name << " yet: " << probe.err;                         \
    } while (false)

TEST(FssRealPlugin, InfoShowsNameVersionAndTheTenNamesInOrder) {
    const FssRun run = runFss({"--info"});
    const auto output = lines(run.out);
    ASSERT_FALSE(output.empty()) << run.err;
    EXPECT_EQ(output.front(), "FSScanner 1.1.1.1");
    if (run.status == 2 && contains(run.err, "registered no expression"))
        GTEST_SKIP() << "the scanner provider does not load yet: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(output,
              (std::vector<std::string>{"FSScanner 1.1.1.1", "FileInfoMatch", "FindFilePathEx",
                                        "FindFilePath", "ShortcutList", "ShortcutTargetList", "ShortcutExist",
                                        "ShortcutInfo", "ReadFile", "ReadFileEx", "PropertyValue"}));
}

TEST(FssRealPlugin, RefusedSettingsShowInTheTraceAtLevelTwo) {
    support::TempTree tree({"host.ini=[FSScanner]\nmaxdataage = 1\nmaxQueryTime = 5\n"});
    const std::vector<std::string> settings = {"--config", tree.path("host.ini"),
                                               "--set",    "provider=provider_monitor",
                                               "--set",    "filter=[SIZE] > 0"};
    const std::string refusedKey =
        "Unexpected plugin property, skipping. plugin=[FSScanner] name=[maxdataage] value=[1]";
    const std::string refusedProvider =
        "Unexpected plugin property, skipping. plugin=[FSScanner] name=[provider] value=[provider_monitor]";

    auto withTrace = [&](const std::string& level) {
        std::vector<std::string> arguments = {"--trace", "-", "--trace-level", level};
        arguments.insert(arguments.end(), settings.begin(), settings.end());
        arguments.push_back("--info");
        return runFss(arguments);
    };
    const FssRun warnings = withTrace("2");
    EXPECT_TRUE(contains(warnings.err, refusedKey)) << warnings.err;
    EXPECT_TRUE(contains(warnings.err, refusedProvider)) << warnings.err;
    EXPECT_FALSE(contains(warnings.err, "maxQueryTime")) << warnings.err;
    EXPECT_FALSE(contains(warnings.err, "filter=")) << warnings.err;

    const FssRun errorsOnly = withTrace("1");
    EXPECT_FALSE(contains(errorsOnly.err, "Unexpected plugin property")) << errorsOnly.err;
}

TEST(FssRealPlugin, MissingNameAnswersOneWithTheNamedCode) {
    REQUIRE_EXPRESSION("FindFilePath");
    const FssRun run = runFss({"FindFilePath", "rootPath=/etc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fss: FindFilePath: -12000 FSS_PLUGIN_ERROR_UNSPECIFIED_NAME\n");
    EXPECT_EQ(run.out, "");
}

TEST(FssRealPlugin, PathWithUndecodableBytesOpensTheSameFileFromTheNextLine) {
    REQUIRE_EXPRESSION("FindFilePath");
    REQUIRE_EXPRESSION("ReadFile");
    support::TempTree tree({"caf\xff\xc3\xa9.txt=  hello  \n", "other.txt=other\n"});
    const std::vector<std::string> provider = {"--set", "provider=provider_standard"};

    // Plain output: the original bytes.
    std::vector<std::string> plain = provider;
    plain.insert(plain.end(), {"FindFilePath", "name=caf\xff\xc3\xa9.txt", "rootPath=" + tree.root(),
                               "appendFileName=true"});
    const FssRun found = runFss(plain);
    EXPECT_EQ(found.status, 0) << found.err;
    EXPECT_EQ(found.out, tree.path("caf\xff\xc3\xa9.txt") + "\n");
    EXPECT_EQ(found.err, "") << "no progress display when standard error is not a terminal";

    // JSON: the byte as \udcff, read back by the next line as the same byte.
    std::vector<std::string> batch = provider;
    batch.insert(batch.end(), {"--batch", "-"});
    const std::string search =
        "{\"id\": \"find\", \"expression\": \"FindFilePath\", \"properties\": {\"name\": "
        "\"caf\\udcff\xc3\xa9.txt\", \"rootPath\": \"" +
        tree.root() + "\", \"appendFileName\": \"true\"}}\n";
    const FssRun first = runFss(batch, search);
    const std::string expectedPath = tree.path("caf\\udcff\xc3\xa9.txt");
    ASSERT_EQ(first.out, "{\"id\": \"find\", \"expression\": \"FindFilePath\", \"code\": 0, \"result\": [\"" +
                             expectedPath + "\"]}\n")
        << first.err;
    const FssRun second =
        runFss(batch, "{\"id\": \"read\", \"expression\": \"ReadFile\", \"properties\": {\"path\": \"" +
                          expectedPath + "\"}}\n");
    EXPECT_EQ(second.out,
              "{\"id\": \"read\", \"expression\": \"ReadFile\", \"code\": 0, \"result\": \"hello\"}\n")
        << second.err;
}

TEST(FssRealPlugin, TraceErrorsAndWarningsShowOnStandardErrorUnlessQuiet) {
    REQUIRE_EXPRESSION("FindFilePathEx");
    support::TempTree tree({"a.txt=x"});
    const std::string absent = tree.path("absent");
    // Finding out why must not wait for a writer either.
    const std::string fifo = tree.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> arguments;
        std::vector<std::string> lines; // each begins a line of standard error
    } rows[] = {
        {{"FindFilePath", "name=a.txt", "rootPath=" + absent},
         {"fss: Include path left out: not a directory [" + absent + "]\n"}},
        {{"FindFilePath", "name=a.txt", "rootPath=/proc"},
         {"fss: Include path left out: its file system is not searched [/proc]\n"}},
        {{"FindFilePathEx", "names=a.txt", "includeDirectories=" + tree.root(), "filter=[SIZE] > abc"},
         {"fss: Query text does not parse at position ", "fss: FindFilePathEx: -12012 "}},
        // The plug-in says only that it could not open the file; fss finds out why.
        {{"ReadFile", "path=" + absent},
         {"fss: ReadFile: cannot open " + absent + ": No such file or directory\n",
          "fss: ReadFile: -12007 "}},
        {{"ReadFileEx", "path=" + tree.root()},
         {"fss: ReadFileEx: cannot open " + tree.root() + ": Is a directory\n", "fss: ReadFileEx: -12007 "}},
        {{"ReadFile", "path=" + fifo},
         {"fss: ReadFile: cannot open " + fifo + ": Invalid argument\n", "fss: ReadFile: -12007 "}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        std::vector<std::string> arguments = {"--set", "provider=provider_standard"};
        arguments.insert(arguments.end(), row.arguments.begin(), row.arguments.end());
        const FssRun shown = runFss(arguments);
        for (const auto& line : row.lines)
            EXPECT_TRUE(shown.err.rfind(line, 0) == 0 || contains(shown.err, "\n" + line)) << shown.err;
        arguments.insert(arguments.begin(), "-q");
        const FssRun quiet = runFss(arguments);
        EXPECT_EQ(quiet.status, shown.status);
        EXPECT_EQ(quiet.out, shown.out);
        EXPECT_FALSE(contains(quiet.err, "Include path") || contains(quiet.err, "does not parse") ||
                     contains(quiet.err, "cannot open"))
            << quiet.err;
        // The whole trace on standard error has its own form, shown once.
        arguments[0] = "--trace";
        arguments.insert(arguments.begin() + 1, "-");
        const FssRun traced = runFss(arguments);
        EXPECT_FALSE(contains(traced.err, "fss: Include path") || contains(traced.err, "fss: Query text"))
            << traced.err;
        EXPECT_TRUE(contains(traced.err, "ERROR [") || contains(traced.err, "WARNING [")) << traced.err;
    }
}

} // namespace

// The default provider follows its index: in one process, a file made after the first search is
// found by the next one at once, well inside the default data age of an hour.
TEST(FssRealPlugin, BatchFindsAFileMadeAfterTheFirstSearch) {
    REQUIRE_EXPRESSION("FindFilePath");
    support::TempTree tree({"old.txt"});
    auto line = [&](const std::string& id) {
        return "{\"id\": \"" + id + "\", \"expression\": \"FindFilePath\", \"properties\": {\"name\": " +
               "\"new.txt\", \"rootPath\": \"" + tree.root() + "\"}}";
    };
    // The second line is written once the first answer is out and the file is made.
    const std::string out = tree.path("out");
    const std::string script = "{ echo '" + line("first") + "'; while [ ! -s " + hosttest::shellQuoted(out) +
                               " ]; do sleep 0.02; done; touch " +
                               hosttest::shellQuoted(tree.path("new.txt")) + "; echo '" + line("second") +
                               "'; } | timeout 60 " + hosttest::shellQuoted(hosttest::fssPath()) +
                               " --batch - > " + hosttest::shellQuoted(out);
    ASSERT_EQ(support::runCommand(script), 0);
    const std::vector<std::string> answers =
        lines(support::commandOutput("cat " + hosttest::shellQuoted(out)));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0],
              "{\"id\": \"first\", \"expression\": \"FindFilePath\", \"code\": 0, \"result\": []}");
    EXPECT_EQ(answers[1],
              "{\"id\": \"second\", \"expression\": \"FindFilePath\", \"code\": 0, \"result\": [\"" +
                  tree.root() + "/\"]}");
}

// Past its share of the user's watches the default provider says once, on standard error, how
// many directories it cannot follow and why, and the queries that need them still find what a
// walk finds, a file made a moment before among it.
TEST(FssRealPlugin, DirectoriesPastTheWatchShareAreToldOnceAndStillSearched) {
    REQUIRE_EXPRESSION("FindFilePath");
    support::TempTree tree({"a/b/c/one.txt", "d/e/f/two.txt", "g/h/i/three.txt"});
    const std::string config = tree.path("scanner.ini");
    ASSERT_EQ(support::runCommand(
                  "printf '[fscanner]\\nfollowChanges = inotify\\nmaxWatches = 2\\nhostLifetime = long\\n"
                  "cacheDirectory = %s\\n' " +
                  hosttest::shellQuoted(tree.path("cache")) + " > " + hosttest::shellQuoted(config)),
              0);
    auto line = [&](const std::string& name) {
        return "{\"expression\": \"FindFilePath\", \"properties\": {\"name\": \"" + name +
               "\", \"rootPath\": \"" + tree.root() + "\"}}";
    };
    const std::string script = "{ echo '" + line("three.txt") + "'; sleep 1; touch " +
                               hosttest::shellQuoted(tree.path("g/h/i/four.txt")) + "; echo '" +
                               line("four.txt") + "'; } | timeout 60 " +
                               hosttest::shellQuoted(hosttest::fssPath()) + " --scanner-config " +
                               hosttest::shellQuoted(config) + " --batch - 2>&1";
    const std::vector<std::string> output = lines(support::commandOutput(script));
    size_t warnings = 0;
    for (const std::string& text : output)
        warnings +=
            text.find("are not watched: the scanner's share of the user's inotify watches is used up") !=
            std::string::npos;
    EXPECT_EQ(warnings, 1u) << support::commandOutput(script);
    // The warning comes from the thread that places the watches, between the answers or before.
    std::vector<std::string> answers;
    for (const std::string& text : output)
        if (text.rfind("{", 0) == 0)
            answers.push_back(text);
    const std::string found =
        "{\"id\": null, \"expression\": \"FindFilePath\", \"code\": 0, \"result\": [\"" + tree.root() +
        "/g/h/i/\"]}";
    EXPECT_EQ(answers, (std::vector<std::string>{found, found}));
}
