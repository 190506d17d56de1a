// The installed tree, as cmake --install lays it out (and the Debian package holds it): fss
// finds its private libraries and its plug-in, the man page renders, the completion completes.
#include "FilterLanguage.h"
#include "FssProcess.h"
#include "PropertyTable.h"

#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using hosttest::FssRun;
using hosttest::shellQuoted;

class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Prefix = std::make_unique<support::TempTree>();
        // Only standard output is discarded, so messages of a failed installation stay visible.
        // The outcome is stored and checked in SetUp, where a failed assertion keeps the test body
        // from running on a missing tree.
        s_Installed =
            support::runCommand(shellQuoted(FSS_CMAKE_COMMAND) + " --install " + shellQuoted(FSS_BUILD_DIR) +
                                " --prefix " + shellQuoted(s_Prefix->root()) + " >/dev/null") == 0;
    }
    static void TearDownTestSuite() { s_Prefix.reset(); }
    void SetUp() override { ASSERT_TRUE(s_Installed); }

    static std::string path(const std::string& relative) { return s_Prefix->path(relative); }
    static bool exists(const std::string& relative) {
        return support::runCommand("test -e " + shellQuoted(path(relative))) == 0;
    }

    // Each line as the installed completion of `shell` leaves it after a Tab, typed into it.
    static std::vector<std::string> completeIn(const std::string& shell, const std::string& completion,
                                               const std::vector<std::string>& typed) {
        std::vector<std::string> arguments = {FSS_TEST_SOURCE_DIR "/type_in_shell.py", shell,
                                              path(completion), path("bin")};
        arguments.insert(arguments.end(), typed.begin(), typed.end());
        return hosttest::lines(hosttest::runProgram("/usr/bin/python3", arguments).out);
    }

private:
    static std::unique_ptr<support::TempTree> s_Prefix;
    static bool s_Installed;
};

std::unique_ptr<support::TempTree> InstalledTree::s_Prefix;
bool InstalledTree::s_Installed = false;

TEST_F(InstalledTree, KeepsThePlatformLibrariesToItselfAndFindsThem) {
    EXPECT_TRUE(exists("lib/fss/libbase.so"));
    EXPECT_TRUE(exists("lib/fss/libfs.so"));
    EXPECT_TRUE(exists("lib/fss/plugins/libFssPlugin.so"));
    EXPECT_FALSE(exists("lib/libbase.so"));
    EXPECT_FALSE(exists("lib/libplugin.so"));
    // Neither --plugin nor LD_LIBRARY_PATH is given, so fss must find both its plug-in and its
    // libraries from where it is installed.
    const FssRun run = hosttest::runProgram(path("bin/fss"), {"--info"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("FSScanner 1.1.1.1\nFileInfoMatch\n", 0), 0u) << run.err;
}

// The page is compressed, renders without a warning, and holds every expression, property,
// setting and scanner key of the tables that `fss help` shows.
TEST_F(InstalledTree, ManPageRendersTheHelpTablesWithoutWarnings) {
    if (support::runCommand("command -v man >/dev/null") != 0)
        GTEST_SKIP() << "man is not installed (tools/install-build-deps.sh installs man-db)";
    EXPECT_FALSE(exists("share/man/man1/fss.1"));
    const FssRun run =
        hosttest::runProgram("/usr/bin/env", {"MANWIDTH=200", "MANPAGER=cat", "man", "--warnings", "-l",
                                              path("share/man/man1/fss.1.gz")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::string& page = run.out;
    for (const char* heading :
         {"fss - evaluate expressions of the file-system scanner plug-in", "\nEXPRESSIONS\n", "\nFILTER\n",
          "\nSETTINGS\n", "\nSCANNER CONFIGURATION\n", "\nEXIT STATUS\n", "\nSEE ALSO\n"})
        EXPECT_NE(page.find(heading), std::string::npos) << heading;
    for (const auto& expression : host::expressionTable()) {
        const std::string name = support::narrow(expression.name);
        EXPECT_NE(page.find("\n   " + name + "\n"), std::string::npos) << name;
        EXPECT_NE(page.find(expression.example), std::string::npos) << expression.example;
        for (const auto& property : expression.properties)
            EXPECT_NE(page.find(support::narrow(property.name) + "=" + property.accepts), std::string::npos)
                << name << " " << support::narrow(property.name);
    }
    for (const auto* table : {&host::settingTable(), &host::scannerKeyTable()})
        for (const auto& setting : *table)
            EXPECT_NE(page.find(support::narrow(setting.name) + " = " + setting.accepts), std::string::npos)
                << support::narrow(setting.name);
    for (const auto& item : host::filterItems())
        EXPECT_NE(page.find(item.term), std::string::npos) << item.term;
}

// What a user types, and the line a Tab makes of it: options, expressions and help topics,
// properties and their values, settings after --set and theirs, paths for path properties.
struct Completion {
    std::string typed;
    std::string completed;
};

std::vector<Completion> completions(const support::TempTree& tree) {
    return {
        {"fss FindFileP", "fss FindFilePath"},
        {"fss help fil", "fss help filter "},
        {"fss --trace-l", "fss --trace-level "},
        {"fss --set maxD", "fss --set maxDataAge="},
        {"fss --set provider=provider_s", "fss --set provider=provider_standard "},
        {"fss --set assumeAutoFS=rem", "fss --set assumeAutoFS=remote "},
        {"fss --set provider=provider_cache FindFilePath appendF",
         "fss --set provider=provider_cache FindFilePath appendFileName="},
        {"fss FindFilePath recursive=f", "fss FindFilePath recursive=false "},
        {"fss FileInfoMatch field=mt", "fss FileInfoMatch field=mtime "},
        {"fss ReadFile fileType=u", "fss ReadFile fileType=utf8 "},
        {"fss FindFilePath rootPath=" + tree.path("sub"),
         "fss FindFilePath rootPath=" + tree.path("subdirectory/")},
        {"fss ReadFile path=" + tree.path("fi"), "fss ReadFile path=" + tree.path("file.txt") + " "},
        {"fss --trace-level 3 ShortcutInfo fi", "fss --trace-level 3 ShortcutInfo field="},
    };
}

// In a real interactive bash, where "=" breaks words.
TEST_F(InstalledTree, BashCompletesNamesAndValues) {
    if (support::runCommand("command -v python3 >/dev/null") != 0)
        GTEST_SKIP() << "python3 is not installed (tools/install-build-deps.sh installs it)";
    support::TempTree tree({"subdirectory/deeper/", "file.txt"});
    std::vector<std::string> typed;
    std::vector<std::string> expected;
    for (const auto& row : completions(tree)) {
        typed.push_back(row.typed);
        expected.push_back(row.completed);
    }
    EXPECT_EQ(completeIn("bash", "share/bash-completion/completions/fss", typed), expected);
}

// The same in zsh, which takes back the space or slash it added once the next key is not a word.
TEST_F(InstalledTree, ZshCompletesNamesAndValues) {
    if (support::runCommand("command -v python3 >/dev/null && command -v zsh >/dev/null") != 0)
        GTEST_SKIP() << "python3 or zsh is not installed (tools/install-build-deps.sh installs them)";
    support::TempTree tree({"subdirectory/deeper/", "file.txt"});
    std::vector<std::string> typed;
    std::vector<std::string> expected;
    for (const auto& row : completions(tree)) {
        typed.push_back(row.typed);
        std::string completed = row.completed;
        if (completed.back() == ' ' || completed.back() == '/')
            completed.pop_back();
        expected.push_back(completed);
    }
    EXPECT_EQ(completeIn("zsh", "share/zsh/vendor-completions/_fss", typed), expected);
}

} // namespace
