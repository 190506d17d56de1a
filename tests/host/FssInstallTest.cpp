// The installed tree, as cmake --install lays it out (and the Debian package holds it): fss
// finds its private libraries and its plug-in, the man page renders, the completion completes.
#include "FssProcess.h"

#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using hosttest::FssRun;
using hosttest::shellQuoted;

// Installs the build once into a temporary prefix that the tests of this suite share. They only
// read from it, so their order does not matter; a test that changed the tree would affect the
// others.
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

    // COMPREPLY of the installed completion for the words typed so far (the last one is completed).
    static std::string complete(const std::string& words) {
        // Imitates what bash does on a completion key: COMP_WORDS holds the command line and
        // COMP_CWORD the index of its last word. For "--threads 2 --tr" there are four words with
        // the program, so the index is 3. The words are deliberately left unquoted so that the
        // shell splits them and '' yields an empty last word.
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
    // Neither --plugin nor LD_LIBRARY_PATH is given, so fss must find both its plug-in and its
    // libraries from where it is installed.
    const FssRun run = hosttest::runProgram(path("bin/fss"), {"--info"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.rfind("FSScanner 1.1.1.1\nFileInfoMatch\n", 0), 0u) << run.err;
}

TEST_F(InstalledTree, ManPageRendersWithoutWarnings) {
    if (support::runCommand("command -v man >/dev/null") != 0)
        GTEST_SKIP() << "man is not installed (tools/install-build-deps.sh installs man-db)";
    // The variables go through env because runProgram takes only a program and its arguments.
    // Formatting warnings would land on standard error, which must stay empty.
    const FssRun run =
        hosttest::runProgram("/usr/bin/env", {"MANWIDTH=80", "MANPAGER=cat", "man", "--warnings", "-l",
                                              path("share/man/man1/fss.1")});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("fss - evaluate expressions of the file-system scanner plug-in"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("EXIT STATUS"), std::string::npos);
}

TEST_F(InstalledTree, CompletionCompletesOptionsExpressionsAndProperties) {
    EXPECT_EQ(complete("FindFile"), "FindFilePath FindFilePathEx\n");
    EXPECT_EQ(complete("help Shortcut"), "ShortcutExist ShortcutInfo ShortcutList ShortcutTargetList\n");
    EXPECT_EQ(complete("--threads 2 --tr"), "--trace --trace-level\n");
    // The value after --set must be skipped, or it would be taken for the expression whose
    // properties are wanted.
    EXPECT_EQ(complete("--set provider=x FindFilePath r"), "rootPath= recursive=\n");
    EXPECT_EQ(complete("ShortcutInfo absolutePath=/x ''"), "absolutePath= field=\n");
}

} // namespace
