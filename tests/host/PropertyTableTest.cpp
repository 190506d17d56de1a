// The host's table of properties against the plug-in itself: every name an expression asks for
// while it evaluates is in the table, and every name in the table is asked for. Then what the
// table is used for: the warnings about a request and `fss help`.
#include "PropertyTable.h"
#include "FssProcess.h"

#include "support/PluginHost.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace {

// Compares the host's property table with the names the plug-in's expressions really request, then
// checks the warnings and help texts built from that table. The first test evaluates each
// described expression in this process while an observer collects the requested names in this set.
// The warning rows call propertyWarnings directly. The remaining tests run the fss program and
// compare its exit status and its two output streams.
std::set<std::wstring> g_Asked;

// The observer is a plain function and cannot capture anything, which is why the names go into a
// file-wide set. Repeated requests for one name count once.
void recordAsked(const wchar_t* name) { g_Asked.insert(name); }

TEST(PropertyTable, NamesWhatThePluginReadsForEachExpression) {
    // One regular file, one directory and one symbolic link give the path, exclusion and link
    // properties below something real to refer to.
    support::TempTree tree({"a.txt=VERSION=1\n", "sub/", "link -> a.txt"});
    const std::wstring root = support::wide(tree.root());
    // A value for each property that lets the evaluation get past validation to its end.
    std::map<std::wstring, std::wstring> values = {
        {L"name", L"a.txt"},
        {L"names", L"a.txt"},
        {L"rootPath", root},
        {L"recursive", L"true"},
        {L"appendFileName", L"true"},
        {L"includeDirectories", root},
        {L"excludeDirectories", root + L"/sub"},
        {L"filter", L"[SIZE] >= 0"},
        {L"values", L"10"},
        {L"path", root + L"/a.txt"},
        {L"trim", L"false"},
        {L"fileType", L"utf8"},
        {L"propertyName", L"VERSION"},
        {L"absolutePath", root + L"/link"},
    };
    support::PluginHost host;
    // The provider has to be set before initialize, and the observer is not yet installed, so
    // nothing requested during start-up is recorded.
    host.set(L"provider", L"provider_standard");
    host.initialize();

    const std::vector<std::wstring> names = host.plugin().expressionNames();
    const std::set<std::wstring> registered(names.begin(), names.end());
    std::set<std::wstring> described;
    for (const auto& expression : host::expressionTable()) {
        SCOPED_TRACE(support::narrow(expression.name));
        described.insert(expression.name);
        // "field" has no value that suits every expression: ShortcutInfo gets "target", the others
        // "size". It is therefore rewritten on each pass.
        values[L"field"] = std::wstring(expression.name) == L"ShortcutInfo" ? L"target" : L"size";
        std::vector<std::pair<std::wstring, std::wstring>> properties;
        std::set<std::wstring> tableNames;
        for (const auto& property : expression.properties) {
            // The name is recorded even when no value is passed for it, as with "name" of
            // FindFilePathEx. The lookup uses at(), so a property added to the table without a
            // sample value here throws.
            tableNames.insert(property.name);
            // name and names exclude each other; the expression asks for both all the same.
            if (!(std::wstring(expression.name) == L"FindFilePathEx" &&
                  std::wstring(property.name) == L"name"))
                properties.emplace_back(property.name, values.at(property.name));
        }
        // Names left from the previous expression would otherwise count for this one.
        g_Asked.clear();
        PluginSDK::Expression::setPropertyObserver(recordAsked);
        const support::Evaluation evaluation = host.evaluate(expression.name, properties);
        // The observer is removed before the checks, so it covers exactly one evaluation.
        PluginSDK::Expression::setPropertyObserver(nullptr);
        // A failed evaluation may stop before it has requested everything, so the comparison of
        // names means something only with code 0.
        EXPECT_EQ(evaluation.code, 0);
        // Set equality checks both directions: a name missing from the table fails, and so does
        // one the expression no longer requests.
        EXPECT_EQ(g_Asked, tableNames);
    }
    // Likewise for expressions: one that is registered but not described fails, and so does the
    // reverse.
    EXPECT_EQ(described, registered);
}

// The values rows depend on the field. For size, "7", "3K", "abc" and "-1" are joined by U+0091; 7
// passes silently, 3K is read as 3, and abc matches nothing. For mtime a word that is not a number
// is read as 0 instead.
TEST(PropertyTable, WarningsNameTheClosestPropertyAndJoinedValues) {
    const struct {
        std::wstring expression;
        std::vector<host::NamedValue> properties;
        std::vector<std::string> warnings;
    } rows[] = {
        {L"FindFilePath", {{L"name", L"x"}, {L"rootPath", L"/"}, {L"recursive", L"false"}}, {}},
        {L"FindFilePath",
         {{L"rootpath", L"/etc"}},
         {"FindFilePath: property \"rootpath\" is not read by this expression; did you mean \"rootPath\"?"}},
        {L"FindFilePathEx",
         {{L"includeDirectory", L"/etc"}, {L"nmes", L"a"}, {L"zzzz", L"1"}},
         {"FindFilePathEx: property \"includeDirectory\" is not read by this expression; did you mean "
          "\"includeDirectories\"?",
          "FindFilePathEx: property \"nmes\" is not read by this expression; did you mean \"names\"?",
          "FindFilePathEx: property \"zzzz\" is not read by this expression (fss help FindFilePathEx lists "
          "its "
          "properties)"}},
        {L"FindFilePath",
         {{L"rootPath", L"/etc\u0091/usr"}},
         {"FindFilePath: property \"rootPath\" is not a list; its values are passed joined into one text"}},
        {L"FindFilePathEx", {{L"names", L"a\u0091b"}, {L"excludeDirectories", L"/a\u0091/b"}}, {}},
        {L"FindFilePath",
         {{L"includeDirectories", L"/etc"}, {L"filter", L"[SIZE] > 0"}},
         {"FindFilePath: property \"includeDirectories\" is not read by this expression; it reads "
          "\"rootPath\" "
          "instead (default: *)",
          "FindFilePath: property \"filter\" is not read by this expression (FindFilePathEx reads it)"}},
        {L"FileInfoMatch",
         {{L"field", L"size"}, {L"values", L"7\u00913K\u0091abc\u0091-1"}},
         {"FileInfoMatch: values entry \"3K\" is read as 3 (values are decimal: sizes in bytes, times in "
          "seconds "
          "since the epoch)",
          "FileInfoMatch: values entry \"abc\" is not a number; it matches nothing",
          "FileInfoMatch: values entry \"-1\" is read as -1 (values are decimal: sizes in bytes, times in "
          "seconds since the epoch)"}},
        {L"FileInfoMatch",
         {{L"field", L"mtime"}, {L"values", L"x"}},
         {"FileInfoMatch: values entry \"x\" is not a number; it is read as 0"}},
        {L"ReadFile",
         {{L"fileType", L"UTF8"}, {L"trim", L"false"}},
         {"ReadFile: fileType \"UTF8\" is neither utf8 nor native (did you mean \"utf8\"?); the file is read "
          "as "
          "native"}},
        // An expression the table does not describe is not second-guessed.
        {L"Echo", {{L"anything", L"1\u00912"}}, {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(support::narrow(row.expression));
        // The comparison is exact and ordered: warnings follow the order of the properties, and an
        // empty list means that none may appear.
        EXPECT_EQ(host::propertyWarnings(row.expression, row.properties), row.warnings);
    }
}

TEST(PropertyTable, HelpShowsTheTableWithoutLoadingThePlugin) {
    // The plug-in path does not exist, so status 0 is possible only if help answers from the table
    // alone.
    const hosttest::FssRun help = hosttest::runFss({"--plugin", "/nonexistent.so", "help", "ShortcutInfo"});
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_EQ(help.out,
              "ShortcutInfo: the text stored in a symbolic link\n"
              "\n"
              "  property      accepts             default     list  meaning\n"
              "  absolutePath  PATH                (required)  no    the path of the link\n"
              "  field         target|description  (required)  no    either answers the text stored "
              "in the link\n"
              "\n"
              "Example: fss ShortcutInfo absolutePath=/etc/localtime field=target\n");
    // Both spellings must give the same text, here even without a --plugin option.
    EXPECT_EQ(hosttest::runFss({"--info", "ShortcutInfo"}).out, help.out);
    const hosttest::FssRun list = hosttest::runFss({"help"});
    EXPECT_NE(list.out.find("\n  ShortcutTargetList   the targets of"), std::string::npos) << list.out;
    const hosttest::FssRun unknown = hosttest::runFss({"help", "Nope"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "fss: no description of 'Nope' (fss help lists the expressions)\n");
    // Suggestions also cover help topics: "filter" is a topic here, not an expression.
    EXPECT_EQ(hosttest::runFss({"help", "fliter"}).err,
              "fss: no description of 'fliter'; did you mean 'filter'? (fss help lists the expressions)\n");
    const hosttest::FssRun filter = hosttest::runFss({"help", "filter"});
    EXPECT_EQ(filter.status, 0);
    EXPECT_NE(filter.out.find("\n  [SIZE]  "), std::string::npos) << filter.out;
    const hosttest::FssRun settings = hosttest::runFss({"help", "settings"});
    EXPECT_NE(
        settings.out.find("\n  provider           provider_standard|provider_cache|provider_remote_cache"),
        std::string::npos)
        << settings.out;
}

TEST(PropertyTable, WarningsGoToStandardErrorWithTheLineUnlessQuiet) {
    const std::vector<std::string> fake = {"--plugin", hosttest::fakePluginPath()};
    // The fake plug-in has no FindFilePath, so nothing is searched; the warning still comes first.
    std::vector<std::string> arguments = fake;
    arguments.insert(arguments.end(), {"FindFilePath", "rootpath=/etc"});
    // The order matters: the warning about the property is printed first, then the error that the
    // expression is unknown.
    EXPECT_EQ(hosttest::runFss(arguments).err,
              "fss: FindFilePath: property \"rootpath\" is not read by this expression; did you mean "
              "\"rootPath\"?\nfss: unknown expression 'FindFilePath' (fss --info lists the expressions)\n");
    arguments = fake;
    arguments.insert(arguments.end(), {"--batch", "-"});
    const std::string input =
        "\n{\"expression\": \"FindFilePath\", \"properties\": {\"name\": [\"a\", \"b\"]}}\n";
    // In batch mode the unknown expression leaves nothing on standard error; only the warning is
    // there.
    EXPECT_EQ(hosttest::runFss(arguments, input).err,
              "fss: line 2: FindFilePath: property \"name\" is not a list; its values are passed joined into "
              "one text\n");
    // Goes in front of --plugin, so the same batch runs again with only quiet added, and the
    // warning has to disappear.
    arguments.insert(arguments.begin(), "-q");
    EXPECT_EQ(hosttest::runFss(arguments, input).err, "");
}

} // namespace
