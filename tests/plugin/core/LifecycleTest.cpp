/*
 * Drives the plug-in through its host and compares what comes back: exported symbols, run path,
 * stored settings, registered expression names and trace texts. A PluginHost supplies the plug-in,
 * and settings go in before initialize, which loads the provider and registers the expressions. A
 * TraceCapture is opened just before the step under test, so that records of earlier steps stay
 * out of the comparison. Accepted settings land in the configuration section FSScanner, where the
 * tests read them back.
 */
#include "support/PluginHost.h"
#include "support/ScannerConfiguration.h"
#include "support/TempTree.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>

using support::PluginHost;
using support::ScannerConfiguration;
using support::TraceCapture;

namespace {

// Compared as a whole vector with expressionNames(), so a name that is added, dropped or moved
// fails the tests that use it. The order is part of the expectation.
const std::vector<std::wstring> kRegistrationOrder = {
    L"FileInfoMatch", L"FindFilePathEx", L"FindFilePath", L"ShortcutList", L"ShortcutTargetList",
    L"ShortcutExist", L"ShortcutInfo",   L"ReadFile",     L"ReadFileEx",   L"PropertyValue"};

// Reads the stored values straight from the section, past the plug-in. The section must already
// exist, because the pointer filled by get() is used at once; the refused rows below call this
// when their own property was not stored. A key without values gives an empty vector.
std::vector<std::wstring> sectionValues(const std::wstring& key) {
    PluginSDK::Configuration* section = nullptr;
    PluginSDK::Configuration::get(L"FSScanner", section);
    PluginSDK::StringVector values;
    section->getProperties(PluginSDK::String(key.c_str()), values);
    return support::entriesOf(values);
}

} // namespace

TEST(Exports, OnlyTheTwoEntryPoints) {
    // The third column of nm is the symbol name. The lines are sorted before comparing, so the
    // order in which nm prints them does not matter, while one extra exported symbol is enough to
    // fail.
    const std::string symbols = support::commandOutput(
        "nm -D --defined-only '" + std::string(FSS_TEST_PLUGIN_FILE) + "' | awk '{print $3}'");
    EXPECT_EQ(support::sortedLines(symbols), (std::vector<std::string>{"createPlugin", "destroyPlugin"}));
}

// Each entry of the run path is relative to the file itself: none is empty, which the loader
// would read as the current directory of whoever runs the host.
TEST(Exports, CarriesItsOwnRunpath) {
    for (const char* file : {FSS_TEST_PLUGIN_FILE, FSS_TEST_HOST_FILE}) {
        SCOPED_TRACE(file);
        // Keeps only the text between the square brackets of the RUNPATH entry. A file that
        // carries the older RPATH tag instead, or no path at all, yields nothing and stops at the
        // assertion below.
        const std::string runpath = support::commandOutput(
            "readelf -d '" + std::string(file) + "' | sed -n 's/.*(RUNPATH).*\\[\\(.*\\)\\]/\\1/p'");
        // Cuts the trailing newline. On empty output find_last_not_of returns npos, npos + 1 wraps
        // to 0, and the result is an empty string.
        const std::string entries = runpath.substr(0, runpath.find_last_not_of('\n') + 1);
        ASSERT_FALSE(entries.empty());
        // Has to be checked apart from the loop: getline gives no last empty entry, so "$ORIGIN:"
        // would split into "$ORIGIN" alone and pass.
        EXPECT_NE(entries.back(), ':') << entries;
        std::istringstream split(entries);
        // rfind with position 0 can match only at the start, which makes it a prefix test. An
        // empty entry in the middle, as in "$ORIGIN::$ORIGIN/lib", comes out of getline as "" and
        // fails here.
        for (std::string entry; std::getline(split, entry, ':');)
            EXPECT_EQ(entry.rfind("$ORIGIN", 0), 0u) << "entry \"" << entry << "\" in " << entries;
    }
}

TEST(Plugin, IdentifiesItself) {
    PluginHost host;
    EXPECT_STREQ(host.plugin().getName(), L"FSScanner");
    const PluginSDK::Version version = host.plugin().getVersion();
    EXPECT_EQ(version.major, 1u);
    EXPECT_EQ(version.minor, 1u);
    EXPECT_EQ(version.release, 1u);
    EXPECT_EQ(version.build, 1u);
    EXPECT_EQ(host.plugin().getUnknownSoftware(), nullptr);
}

TEST(Plugin, SetPropertyAcceptsTheScannerKeysAndRefusesTheRest) {
    struct Case {
        const wchar_t* key;
        const wchar_t* value;
        bool accepted;
    };
    // Keys are matched with letter case, so MaxDataAge is refused. Only provider has its value
    // checked on entry: maxQueryTime takes even "anything", and the conversion to a number comes
    // later, when the settings are read.
    const Case cases[] = {
        {L"maxDataAge", L"5", true},
        {L"maxQueryTime", L"anything", true},
        {L"includeDirectory", L"/a", true},
        {L"excludeDirectory", L"/b", true},
        {L"includeFileSystem", L"ext4", true},
        {L"excludeFileSystem", L"nfs", true},
        {L"filter", L"", true},
        {L"assumeAutoFS", L"local", true},
        {L"provider", L"provider_standard", true},
        {L"provider", L"provider_cache", true},
        {L"provider", L"provider_remote_cache", true},
        {L"provider", L"provider_monitor", false},
        {L"provider", L"Provider_cache", false},
        {L"MaxDataAge", L"5", false},
        {L"unknown", L"x", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(support::narrow(std::wstring(c.key) + L"=" + c.value));
        // Each row needs a host that starts with an empty section. The key provider is accepted in
        // three rows, and each time exactly one value is expected.
        PluginHost host;
        TraceCapture capture;
        host.plugin().setProperty(c.key, c.value);
        const auto warnings = capture.texts(5, 2);
        if (c.accepted) {
            EXPECT_TRUE(capture.texts(5).empty());
            EXPECT_EQ(sectionValues(c.key), std::vector<std::wstring>{c.value});
        } else {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0],
                      std::wstring(L"Unexpected plugin property, skipping. plugin=[FSScanner] name=[") +
                          c.key + L"] value=[" + c.value + L"]");
            EXPECT_TRUE(sectionValues(c.key).empty());
            // Counts the records of all components, so a refusal may write the one warning and
            // nothing more.
            ASSERT_EQ(capture.records().size(), 1u);
            EXPECT_EQ(capture.records()[0].scope,
                      L"FssPlugin::setProperty(const wchar_t *, const wchar_t *)");
        }
    }
}

// A null name or value is dropped silently, unlike an unknown key, which leaves a warning.
TEST(Plugin, SetPropertyIgnoresNullArguments) {
    PluginHost host;
    TraceCapture capture;
    host.plugin().setProperty(L"maxDataAge", nullptr);
    host.plugin().setProperty(nullptr, L"5");
    EXPECT_TRUE(capture.records().empty());
    EXPECT_TRUE(sectionValues(L"maxDataAge").empty());
}

TEST(Plugin, FactoryHandlesNullAndUnknownNames) {
    PluginHost host;
    PluginSDK::Expression* expression = nullptr;
    EXPECT_EQ(host.plugin().createExpression(nullptr, &expression), -101);
    EXPECT_EQ(host.plugin().createExpression(L"FindFilePath", nullptr), -101);

    // A marker address that is only compared, never dereferenced. It shows that an unknown name
    // returns 0 and leaves the out pointer as it was, so a caller must preset the pointer to null
    // to see whether an expression was made.
    auto* untouched = reinterpret_cast<PluginSDK::Expression*>(0x1);
    expression = untouched;
    for (const wchar_t* name : {L"findfilepath", L"NoSuchExpression", L""}) {
        EXPECT_EQ(host.plugin().createExpression(name, &expression), 0);
        EXPECT_EQ(expression, untouched);
    }
    EXPECT_EQ(host.plugin().destroyExpression(nullptr), 0);
}

// The provider must be set before initialize, which is when it is read. Three progress texts are
// expected in this order; the last one depends on a provider having been named, as the next test
// shows.
TEST(Plugin, InitializeWithStandardProviderRegistersTheTenNames) {
    PluginHost host;
    host.set(L"provider", L"provider_standard");
    TraceCapture capture;
    host.initialize();
    EXPECT_EQ(capture.texts(5, 3),
              (std::vector<std::wstring>{L"Required FS provider [provider_standard]",
                                         L"File system scanner provider successfully loaded",
                                         L"Provider standard will be used"}));
    EXPECT_TRUE(capture.texts(5, 1).empty());
    EXPECT_EQ(host.plugin().expressionNames(), kRegistrationOrder);
}

// With no provider named anywhere the load still succeeds and all names are registered, but the
// text about the provider in use is missing. A provider from the scanner configuration brings that
// third text back.
TEST(Plugin, InitializeWithoutProviderTakesTheScannerConfiguration) {
    {
        PluginHost host;
        TraceCapture capture;
        host.initialize();
        EXPECT_EQ(capture.texts(5, 3),
                  (std::vector<std::wstring>{L"Required FS provider []",
                                             L"File system scanner provider successfully loaded"}));
        EXPECT_EQ(host.plugin().expressionNames(), kRegistrationOrder);
    }
    {
        // Declared before the host, so the scanner configuration is in place when the host
        // initializes and is removed only after the host is gone.
        ScannerConfiguration scanner("[fscanner]\nprovider = provider_remote_cache\n");
        PluginHost host;
        TraceCapture capture;
        host.initialize();
        const auto progress = capture.texts(5, 3);
        ASSERT_EQ(progress.size(), 3u);
        EXPECT_EQ(progress[2], L"Provider remote_cache will be used");
    }
}

TEST(Plugin, FailingProviderRegistersNothing) {
    // The plug-in's own "provider" setting only takes loadable names, so a failure comes from
    // the scanner configuration.
    for (const char* provider : {"provider_none", "provider_monitor"}) {
        SCOPED_TRACE(provider);
        ScannerConfiguration scanner(std::string("[fscanner]\nprovider = ") + provider + "\n");
        PluginHost host;
        TraceCapture capture;
        host.initialize();
        // Both names must end in the same two errors, first from the loading and then from the
        // initialization. The texts are compared character by character, including the trailing
        // space of the second.
        EXPECT_EQ(capture.texts(5, 1),
                  (std::vector<std::wstring>{L"Unable to load file system scannner provider",
                                             L"Unable to initialize the FSS provider "}));
        EXPECT_TRUE(host.plugin().expressionNames().empty());
    }
}

TEST(Plugin, InitializeTwiceKeepsTheProviderAndWritesNothing) {
    PluginHost host;
    host.set(L"provider", L"provider_standard");
    host.initialize();
    TraceCapture capture;
    // Calls the plug-in directly for the second round. The list must still hold each name once, so
    // a repeated call may not register again.
    host.plugin().initializePlugin();
    EXPECT_TRUE(capture.texts(5).empty());
    EXPECT_EQ(host.plugin().expressionNames(), kRegistrationOrder);
}

TEST(Plugin, CleanupUnloadsTheProviderAndInitializeLoadsItAgain) {
    PluginHost host;
    host.set(L"provider", L"provider_standard");
    host.initialize();
    TraceCapture capture;
    host.cleanup();
    EXPECT_EQ(capture.texts(5, 3), std::vector<std::wstring>{L"Cleaning-up file system scanner provider"});
    // Empties the capture so that the second cleanup is judged alone: with no provider loaded it
    // has to stay silent.
    capture.clear();
    host.cleanup();
    EXPECT_TRUE(capture.texts(5).empty());
    host.initialize();
    // Three texts mean that the provider was named again, although the test sets it only once,
    // before the first initialize.
    EXPECT_EQ(capture.texts(5, 3).size(), 3u);
}
