// fss with the real plug-in beside it: what it registers, settings seen in its trace, errors
// shown on standard error, and texts with undecodable bytes carried from one batch line to the next.
#include "FssProcess.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    // With nothing registered, fss still prints the name and version and ends with 2. The first
    // line can therefore be checked before this skip, which leaves out only the list of names.
    if (run.status == 2 && contains(run.err, "registered no expression"))
        GTEST_SKIP() << "the scanner provider does not load yet: " << run.err;
    EXPECT_EQ(run.status, 0) << run.err;
    // The order is part of the check, and it is not alphabetical.
    EXPECT_EQ(output,
              (std::vector<std::string>{"FSScanner 1.1.1.1", "FileInfoMatch", "FindFilePathEx",
                                        "FindFilePath", "ShortcutList", "ShortcutTargetList", "ShortcutExist",
                                        "ShortcutInfo", "ReadFile", "ReadFileEx", "PropertyValue"}));
}

// A configuration file's doubtful settings are warned about with their FILE:LINE and what would
// be taken, once; the plug-in's own words on the ones it refuses stay in its trace.
TEST(FssRealPlugin, DoubtfulConfigurationSettingsAreToldWithTheirLine) {
    support::TempTree tree({"host.ini=[FSScanner]\nmaxdataage = 1\nmaxQueryTime = 5\nmaxDataAge = 1h\n"
                            "provider = provider_monitor\nassumeAutoFS = Local\nfilter = [SIZE] > 0\n"});
    const std::string ini = tree.path("host.ini");
    const std::string refusedKey =
        "Unexpected plugin property, skipping. plugin=[FSScanner] name=[maxdataage] value=[1]";
    const std::string refusedProvider =
        "Unexpected plugin property, skipping. plugin=[FSScanner] name=[provider] value=[provider_monitor]";

    const FssRun plain = runFss({"--config", ini, "--info"});
    EXPECT_EQ(plain.err,
              "fss: " + ini +
                  ":2: \"maxdataage\" is not a setting of the plug-in, which refuses it; did you mean "
                  "\"maxDataAge\"?\n"
                  "fss: " +
                  ini +
                  ":4: maxDataAge \"1h\" is not a whole number of minutes (digits, no sign or unit); "
                  "the default is used, 60\n"
                  "fss: " +
                  ini +
                  ":5: provider \"provider_monitor\" is none of provider_standard, provider_cache or "
                  "provider_remote_cache; the plug-in refuses it and keeps the provider it would have used\n"
                  "fss: " +
                  ini +
                  ":6: assumeAutoFS \"Local\" is none of local, remote or other (did you mean "
                  "\"local\"?); automounts are not assumed to be any\n");

    auto withTrace = [&](const std::string& level) {
        return runFss({"--trace", "-", "--trace-level", level, "--config", ini, "--info"});
    };
    const FssRun warnings = withTrace("2");
    EXPECT_TRUE(contains(warnings.err, refusedKey)) << warnings.err;
    EXPECT_TRUE(contains(warnings.err, refusedProvider)) << warnings.err;
    EXPECT_FALSE(contains(warnings.err, "name=[maxQueryTime]")) << warnings.err;
    EXPECT_FALSE(contains(warnings.err, "name=[filter]")) << warnings.err;

    const FssRun errorsOnly = withTrace("1");
    EXPECT_FALSE(contains(errorsOnly.err, "Unexpected plugin property")) << errorsOnly.err;
}

TEST(FssRealPlugin, MissingNameAnswersOneWithTheNamedCode) {
    REQUIRE_EXPRESSION("FindFilePath");
    const FssRun run = runFss({"FindFilePath", "rootPath=/etc"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "fss: FindFilePath: property \"name\" is required: the file name to look for, a glob "
                       "(* ? [...])\nfss: FindFilePath: -12000 FSS_PLUGIN_ERROR_UNSPECIFIED_NAME\n");
    EXPECT_EQ(run.out, "");
}

TEST(FssRealPlugin, PathWithUndecodableBytesOpensTheSameFileFromTheNextLine) {
    REQUIRE_EXPRESSION("FindFilePath");
    REQUIRE_EXPRESSION("ReadFile");
    // The name holds the stray byte ff next to the valid pair c3 a9, so both kinds must survive.
    // The spaces around hello are there to be trimmed by ReadFile, as the last check shows.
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
    // Each request below goes to an fss process of its own, so only the text of the first answer
    // can carry the file name over to the second.
    batch.insert(batch.end(), {"--batch", "-"});
    const std::string search =
        "{\"id\": \"find\", \"expression\": \"FindFilePath\", \"properties\": {\"name\": "
        "\"caf\\udcff\xc3\xa9.txt\", \"rootPath\": \"" +
        tree.root() + "\", \"appendFileName\": \"true\"}}\n";
    const FssRun first = runFss(batch, search);
    // This is the path as JSON text, with the escape spelled out, and no such file exists under
    // that spelling. The same string is what the first answer must contain and what the second
    // request sends, so the escape has to be turned back into the byte ff before the file can be
    // opened.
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

// The JSON text of the warnings an answer carries: the summary lines that fss writes about the
// request itself ("fss: EXPRESSION: ..."), in order, without "fss: ".
std::string jsonWarnings(const std::string& expression, const std::string& err) {
    std::string list;
    for (const std::string& line : lines(err)) {
        if (line.rfind("fss: " + expression + ": ", 0) != 0 || contains(line, ": -120"))
            continue;
        std::string quoted = "\"";
        for (const char c : line.substr(5)) {
            if (c == '"' || c == '\\')
                quoted.push_back('\\');
            quoted.push_back(c);
        }
        list += (list.empty() ? "" : ", ") + quoted + "\"";
    }
    return list.empty() ? "" : ", \"warnings\": [" + list + "]";
}

// The mistakes a user makes, each against its exact words, its exit status and the warnings of
// its JSON answer. Each reason is said once, though the default provider looks at a root twice.
TEST(FssRealPlugin, MistakesAreToldOnceWithWhatWouldBeTaken) {
    REQUIRE_EXPRESSION("FindFilePathEx");
    support::TempTree tree({"a.txt=x", "sub/b.txt=y"});
    const std::string root = tree.root();
    const std::string absent = tree.path("absent");
    const std::string file = tree.path("a.txt");
    // Finding out why must not wait for a writer either.
    const std::string fifo = tree.path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const struct {
        std::vector<std::string> arguments;
        int status;
        std::string out;
        std::string err;
    } rows[] = {
        {{"FindFilePath", "name=a.txt", "rootPath=" + root}, 0, root + "/\n", ""},
        {{"FindFilePath", "name=a.txt", "rootPath=" + absent},
         1,
         "",
         "fss: FindFilePath: cannot search " + absent + ": No such file or directory\n"},
        {{"ShortcutList", "rootPath=" + file},
         1,
         "",
         "fss: ShortcutList: cannot search " + file + ": Not a directory\n"},
        {{"FindFilePath", "name=a.txt", "rootPath=/proc"},
         1,
         "",
         "fss: FindFilePath: cannot search /proc: its file system is not searched (the includeFileSystem "
         "setting names types to search)\n"},
        // The directories that could be searched are, and their files are answered.
        {{"FindFilePathEx", "names=a.txt", "includeDirectories=" + absent, "includeDirectories=" + root},
         1,
         root + "/\n",
         "fss: FindFilePathEx: cannot search " + absent + ": No such file or directory\n"},
        // Without includeDirectories, the includeDirectory settings are what the request names.
        {{"--set", "includeDirectory=" + absent, "FindFilePathEx", "names=a.txt"},
         1,
         "",
         "fss: FindFilePathEx: cannot search " + absent +
             " (includeDirectory setting): No such file or directory\n"},
        {{"FindFilePathEx", "names=a.txt", "includeDirectories=" + root, "filter=[SIZE] > 100M"},
         1,
         "",
         "fss: FindFilePathEx: filter does not parse at character 13: expected ')', '&&' or '||'\n"
         "fss:   [SIZE] > 100M\n"
         "fss:               ^\n"
         "fss: FindFilePathEx: -12012 FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY\n"},
        {{"--set", "filter=(([SIZE] > 1) ||", "FindFilePathEx", "names=a.txt", "includeDirectories=" + root},
         1,
         "",
         "fss: FindFilePathEx: the filter setting does not parse at character 17: expected a field such as "
         "[FILENAME] or [SIZE], '!' or '('\n"
         "fss:   (([SIZE] > 1) ||\n"
         "fss:                   ^\n"
         "fss: FindFilePathEx: -12012 FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY\n"},
        {{"FindFilePath", "name=a.txt", "rootPath=" + root, "recursive=yes"},
         1,
         "",
         "fss: FindFilePath: recursive \"yes\" is neither true nor false; the expression refuses it\n"
         "fss: FindFilePath: -12002 FSS_PLUGIN_ERROR_INVALID_RECURSIVE\n"},
        {{"FindFilePath", "name=a.txt", "rootPath=" + root, "appendFileName=yes"},
         0,
         root + "/\n",
         "fss: FindFilePath: appendFileName \"yes\" is neither true nor false; it is read as false\n"},
        {{"FileInfoMatch", "name=a.txt", "rootPath=" + root, "field=Size", "values=1"},
         1,
         "",
         "fss: FileInfoMatch: field \"Size\" is none of size, inode, ctime, atime or mtime (did you mean "
         "\"size\"?); the expression refuses it once it finds a file of the name, else answers false\n"
         "fss: FileInfoMatch: -12005 FSS_PLUGIN_ERROR_UNSUPPORTED_FIELD\n"},
        {{"FileInfoMatch", "name=a.txt", "rootPath=" + root, "field=size", "values=1K"},
         0,
         "true\n",
         "fss: FileInfoMatch: values entry \"1K\" is read as 1 (values are decimal: sizes in bytes, times in "
         "seconds since the epoch)\n"},
        {{"FileInfoMatch", "name=a.txt", "rootPath=" + root},
         1,
         "",
         "fss: FileInfoMatch: property \"field\" is required: the attribute compared: size in bytes, inode "
         "number, or a time in seconds since the epoch\n"
         "fss: FileInfoMatch: property \"values\" is required: the values compared, decimal\n"
         "fss: FileInfoMatch: -12003 FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD\n"},
        {{"FindFilePathEx", "names=a.txt", "rootPath=" + root, "includeDirectories=" + root},
         0,
         root + "/\n",
         "fss: FindFilePathEx: property \"rootPath\" is not read by this expression; it reads "
         "\"includeDirectories\" instead (default: includeDirectory settings, else $local::*)\n"},
        {{"ShortcutInfo", "absolutePath=" + file, "field=targt"},
         1,
         "",
         "fss: ShortcutInfo: field \"targt\" is neither target nor description (did you mean \"target\"?); "
         "the expression refuses it\n"
         "fss: ShortcutInfo: -12003 FSS_PLUGIN_ERROR_UNSPECIFIED_FIELD\n"},
        // The plug-in says only that it could not open the file; fss finds out why.
        {{"ReadFile", "path=" + absent},
         1,
         "",
         "fss: ReadFile: cannot open " + absent +
             ": No such file or directory\n"
             "fss: ReadFile: -12007 FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE\n"},
        {{"ReadFileEx", "path=" + root},
         1,
         "",
         "fss: ReadFileEx: cannot open " + root +
             ": Is a directory\n"
             "fss: ReadFileEx: -12007 FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE\n"},
        {{"ReadFile", "path=" + fifo},
         1,
         "",
         "fss: ReadFile: cannot open " + fifo +
             ": Invalid argument\n"
             "fss: ReadFile: -12007 FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE\n"},
        {{"ReadFile", "path=" + file, "trim=no"},
         1,
         "",
         "fss: ReadFile: trim \"no\" is neither true nor false; the expression refuses it\n"
         "fss: ReadFile: -12008 FSS_PLUGIN_ERROR_WRONG_PROPERTY_VALUE\n"},
        {{"FindFilepath", "name=a.txt"},
         2,
         "",
         "fss: unknown expression 'FindFilepath'; did you mean 'FindFilePath'? (fss --info lists the "
         "expressions)\n"},
        {{"--set", "provider=provider_fast", "FindFilePath", "name=a.txt"},
         2,
         "",
         "fss: --set provider \"provider_fast\" is none of provider_standard, provider_cache or "
         "provider_remote_cache (did you mean \"provider_cache\"?); the plug-in refuses it and keeps the "
         "provider it would have used\n"},
        {{"--set", "maxQueryTime=abc", "FindFilePath", "name=a.txt"},
         2,
         "",
         "fss: --set maxQueryTime \"abc\" is not a whole number of seconds (digits, no sign or unit); the "
         "default is used, 1800\n"},
        {{"--set", "maxdataage=5", "FindFilePath", "name=a.txt"},
         2,
         "",
         "fss: --set \"maxdataage\" is not a setting of the plug-in, which refuses it; did you mean "
         "\"maxDataAge\"?\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.back());
        const std::string expression = row.arguments[row.arguments[0] == "--set" ? 2 : 0];
        const FssRun shown = runFss(row.arguments);
        EXPECT_EQ(shown.status, row.status);
        EXPECT_EQ(shown.out, row.out);
        EXPECT_EQ(shown.err, row.err);
        if (row.status == 2)
            continue;
        std::vector<std::string> arguments = row.arguments;
        arguments.insert(arguments.begin(), "--json");
        const FssRun json = runFss(arguments);
        EXPECT_EQ(json.status, row.status);
        EXPECT_TRUE(contains(json.out, jsonWarnings(expression, row.err) + "}\n")) << json.out;
        EXPECT_EQ(jsonWarnings(expression, row.err).empty(), !contains(json.out, "\"warnings\"")) << json.out;
        // Quiet leaves out the warnings, not the reasons why the run fails.
        arguments[0] = "-q";
        const FssRun quiet = runFss(arguments);
        EXPECT_EQ(quiet.status, row.status);
        EXPECT_EQ(quiet.out, row.out);
        for (const std::string& line : lines(quiet.err))
            EXPECT_TRUE(contains(row.err, line + "\n")) << line;
        if (row.status == 0) {
            EXPECT_EQ(quiet.err, "");
        }
        // The whole trace on standard error has its own form; fss's words come once beside it.
        arguments[0] = "--trace";
        arguments.insert(arguments.begin() + 1, "-");
        const FssRun traced = runFss(arguments);
        EXPECT_EQ(traced.status, row.status);
        EXPECT_FALSE(contains(traced.err, "fss: Include path") || contains(traced.err, "fss: Query text"))
            << traced.err;
    }
}

// A long filter is quoted only around the character where it stops, the caret under that one.
TEST(FssRealPlugin, LongFilterIsQuotedAroundWhereItStops) {
    REQUIRE_EXPRESSION("FindFilePathEx");
    support::TempTree tree({"a.txt=x"});
    std::string filter;
    for (int i = 0; i < 2500; ++i)
        filter += "[SIZE] >= 0 && ";
    const size_t stop = filter.size() + std::string("[SIZE] > 100").size();
    filter += "[SIZE] > 100M";
    for (int i = 0; i < 2500; ++i)
        filter += " && [SIZE] >= 0";
    const FssRun run =
        runFss({"FindFilePathEx", "names=a.txt", "includeDirectories=" + tree.root(), "filter=" + filter});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(lines(run.err),
              (std::vector<std::string>{
                  "fss: FindFilePathEx: filter does not parse at character " + std::to_string(stop + 1) +
                      ": expected ')', '&&' or '||'",
                  "fss:   ..." + filter.substr(stop - 30, 60) + "...", "fss:   " + std::string(33, ' ') + "^",
                  "fss: FindFilePathEx: -12012 FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY"}));
}

// Run as a user who may not read a directory (root reads them all). A root that cannot be read
// fails the run; a directory below it that cannot be read is a warning, and the rest is searched.
TEST(FssRealPlugin, UnreadableRootFailsAndUnreadableSubdirectoryWarns) {
    REQUIRE_EXPRESSION("FindFilePath");
    if (support::runCommand("command -v setpriv >/dev/null") != 0)
        GTEST_SKIP() << "setpriv is not installed";
    support::TempTree tree({"closed/a.txt", "open/a.txt", "open/closed/a.txt"});
    ASSERT_EQ(::chmod(tree.root().c_str(), 0755), 0);
    for (const std::string directory : {"closed", "open/closed"})
        ASSERT_EQ(::chmod(tree.path(directory).c_str(), 0700), 0);
    ASSERT_EQ(::chmod(tree.path("open").c_str(), 0755), 0);
    auto asNobody = [&](const std::string& rootPath) {
        return hosttest::runProgram("/usr/bin/setpriv",
                                    {"--reuid=65534", "--regid=65534", "--clear-groups", hosttest::fssPath(),
                                     "--scanner-config", "/dev/null", "--set", "provider=provider_standard",
                                     "FindFilePath", "name=a.txt", "rootPath=" + rootPath});
    };
    const FssRun closed = asNobody(tree.path("closed"));
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.out, "");
    EXPECT_EQ(closed.err,
              "fss: FindFilePath: cannot search " + tree.path("closed") + ": Permission denied\n");

    const FssRun below = asNobody(tree.path("open"));
    EXPECT_EQ(below.status, 0);
    EXPECT_EQ(below.out, tree.path("open") + "/\n");
    EXPECT_EQ(below.err, "fss: Cannot open directory " + tree.path("open/closed") + "/: Permission denied\n");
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

// In a batch the reasons go with each answer, and on standard error with the line; the run goes
// on, and its status still tells only whether every line was a request.
TEST(FssRealPlugin, BatchAnswersCarryTheirWarnings) {
    REQUIRE_EXPRESSION("FindFilePath");
    support::TempTree tree({"a.txt"});
    const std::string absent = tree.path("absent");
    const std::string input =
        "{\"id\": 1, \"expression\": \"FindFilePath\", \"properties\": {\"name\": \"a.txt\", \"rootPath\": "
        "\"" +
        absent +
        "\"}}\n{\"id\": 2, \"expression\": \"FindFilePath\", \"properties\": {\"name\": \"a.txt\", "
        "\"rootPath\": \"" +
        tree.root() + "\"}}\n";
    for (const std::string threads : {"1", "3"}) {
        SCOPED_TRACE("threads " + threads);
        const FssRun run = runFss({"--batch", "-", "--threads", threads}, input);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(
            lines(run.out),
            (std::vector<std::string>{
                "{\"id\": 1, \"expression\": \"FindFilePath\", \"code\": 0, \"result\": [], \"warnings\": "
                "[\"FindFilePath: cannot search " +
                    absent + ": No such file or directory\"]}",
                "{\"id\": 2, \"expression\": \"FindFilePath\", \"code\": 0, \"result\": [\"" + tree.root() +
                    "/\"]}"}));
        EXPECT_EQ(run.err,
                  "fss: line 1: FindFilePath: cannot search " + absent + ": No such file or directory\n");
    }
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer reserves terabytes of address space and reports exhaustion itself.
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif

} // namespace

// A batch under an address-space limit that the plug-in survives: each request too large for the
// room left answers its expression's failure code, and the request after it is answered as usual,
// under every provider.
TEST(FssRealPlugin, BatchUnderAMemoryLimitAnswersEveryLine) {
    REQUIRE_EXPRESSION("FindFilePath");
    if (kUnderSanitizer)
        GTEST_SKIP() << "a sanitizer's allocator reports exhaustion itself instead of failing an allocation";
    support::TempTree tree({"small/only-here", "cache/"});
    tree.write("small/text", "hello\n");
    // 24 MB of text is 96 MB of wide characters; so are the full paths of 6000 files in a
    // directory whose path is nearly as long as a path may be.
    tree.write("large", std::string(24u << 20, 'x'));
    std::string deep = tree.root();
    while (deep.size() < 3950) {
        deep += "/" + std::string(std::min<size_t>(200, 3950 - deep.size()), 'd');
        ASSERT_EQ(::mkdir(deep.c_str(), 0755), 0);
    }
    for (int i = 0; i < 6000; ++i)
        ASSERT_EQ(::close(::open((deep + "/f" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644)), 0);
    const std::string input =
        "{\"expression\": \"ReadFile\", \"properties\": {\"path\": \"" + tree.path("large") + "\"}}\n" +
        "{\"expression\": \"ReadFile\", \"properties\": {\"path\": \"" + tree.path("small/text") + "\"}}\n" +
        "{\"expression\": \"FindFilePath\", \"properties\": {\"name\": \"*\", \"rootPath\": \"" + deep +
        "\", \"appendFileName\": true}}\n" +
        "{\"expression\": \"FindFilePath\", \"properties\": {\"name\": \"only-here\", \"rootPath\": \"" +
        tree.path("small") + "\"}}\n";
    // One walking thread and one heap: the room left is the requests', not that of the threads'
    // stacks and heaps.
    tree.write("scanner.ini", "[fscanner]\nthreads = 1\ncacheDirectory = " + tree.path("cache") + "\n");
    const std::string expected =
        "{\"id\": null, \"expression\": \"ReadFile\", \"code\": -12007, \"result\": \"\", \"error\": "
        "\"FSS_PLUGIN_ERROR_PROBLEM_OPENING_FILE\"}\n"
        "{\"id\": null, \"expression\": \"ReadFile\", \"code\": 0, \"result\": \"hello\"}\n"
        "{\"id\": null, \"expression\": \"FindFilePath\", \"code\": -12012, \"result\": [], \"error\": "
        "\"FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY\"}\n"
        "{\"id\": null, \"expression\": \"FindFilePath\", \"code\": 0, \"result\": [\"" +
        tree.path("small") + "/\"]}\n";
    for (const char* provider : {"provider_standard", "provider_cache", "provider_remote_cache"}) {
        SCOPED_TRACE(provider);
        const FssRun run =
            hosttest::runProgram("env",
                                 {"MALLOC_ARENA_MAX=1", "prlimit", "--as=" + std::to_string(80u << 20),
                                  hosttest::fssPath(), "-q", "--scanner-config", tree.path("scanner.ini"),
                                  "--set", std::string("provider=") + provider, "--batch", "-"},
                                 input);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, expected);
    }
}
