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

    // COMPREPLY of the installed completion for the words typed so far (the last one is completed).
    static std::string complete(const std::string& words) {
        const std::string script = "source " + shellQuoted(path("share/bash-completion/completions/fss")) +
                                   "; COMP_WORDS=(" + shellQuoted(path("bin/fss")) + " " + words +
                                   "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _fss; echo \"${COMPREPLY[*]}\"";
        return hosttest::runProgram("/bin/bash", {"-c", script}).out;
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

TEST_F(InstalledTree, CompletionCompletesOptionsExpressionsAndProperties) {
    EXPECT_EQ(complete("FindFile"), "FindFilePath FindFilePathEx\n");
    EXPECT_EQ(complete("help Shortcut"), "ShortcutExist ShortcutInfo ShortcutList ShortcutTargetList\n");
    EXPECT_EQ(complete("--threads 2 --tr"), "--trace --trace-level\n");
    EXPECT_EQ(complete("--set provider=x FindFilePath r"), "rootPath= recursive=\n");
    EXPECT_EQ(complete("ShortcutInfo absolutePath=/x ''"), "absolutePath= field=\n");
}

} // namespace
