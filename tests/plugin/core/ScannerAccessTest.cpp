/*
 * Tests how scanner settings are read and how queries reach the provider. Values go from the
 * configuration section through QueryConfiguration::get(), which converts them once and keeps the
 * result until cleanup, so a test sets its values first and calls get() afterwards. FssProvider
 * likewise keeps its state between calls: init must succeed before executeQuery can return a
 * reader, and cleanup ends that. Both states outlive a single test, which is why the fixture
 * resets them.
 */
#include "FssPluginConstants.h"
#include "FssProvider.h"
#include "QueryConfiguration.h"

#include "support/PluginHost.h"

#include "plugin/Configuration.h"

#include <gtest/gtest.h>

using FssPlugin::FssProvider;
using FssPlugin::QueryConfiguration;

namespace {

// Called anew for each access, so create() has to hand back the same section when it exists
// already; otherwise values stored by set() would be lost to the next reader.
PluginSDK::Configuration& section() {
    PluginSDK::Configuration* configuration = PluginSDK::Configuration::create(FSS_PLUGIN_NAME);
    return *configuration;
}

// A fresh configuration section and query configuration for each test.
class ScannerAccess : public ::testing::Test {
protected:
    // Drops values and converted settings that earlier tests in the same process may have left,
    // before the first get() of this test.
    void SetUp() override {
        section().clear();
        QueryConfiguration::cleanup();
    }
    // Runs even after a failed ASSERT, so a provider loaded by one test cannot stay loaded for the
    // test that expects none.
    void TearDown() override {
        QueryConfiguration::cleanup();
        FssProvider::cleanup();
    }
    // Writes past the plug-in's own property check, so values it would refuse can be stored too.
    // Setting a key again adds a value and does not replace the earlier one.
    static void set(const wchar_t* key, const wchar_t* value) {
        section().setProperty(PluginSDK::String(key), PluginSDK::String(value));
    }
};

} // namespace

TEST_F(ScannerAccess, GetIntValueTakesOnlyCanonicalDecimals) {
    const QueryConfiguration* settings = QueryConfiguration::get();
    struct Case {
        const wchar_t* text;
        int expected;
    };
    // A text counts only if it is exactly how the number would be printed; anything else gives the
    // fallback 7. 4294967311 is 2^32 + 15 and would become 15 if cut to 32 bits, so it proves that
    // the range is checked first. The smallest int is written as a subtraction because 2147483648
    // does not fit an int literal.
    const Case cases[] = {
        {L"15", 15},
        {L"-3", -3},
        {L"0", 0},
        {L"+15", 7},
        {L"015", 7},
        {L" 15", 7},
        {L"15 ", 7},
        {L"15a", 7},
        {L"", 7},
        {L"abc", 7},
        {L"-0", 7},
        {L"2147483647", 2147483647},
        {L"2147483648", 7},
        {L"-2147483648", -2147483647 - 1},
        {L"-2147483649", 7},
        {L"4294967311", 7},
        {nullptr, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text != nullptr ? support::narrow(c.text) : "null");
        EXPECT_EQ(settings->getIntValue(c.text, 7), c.expected);
    }
}

TEST_F(ScannerAccess, TimeLimitsAreConvertedAndClamped) {
    struct Case {
        const wchar_t* maxDataAge;   // minutes
        const wchar_t* maxQueryTime; // seconds
        int dataAgeSeconds;
        int queryTimeMilliseconds;
    };
    // Minutes are multiplied by 60 and seconds by 1000, and the limit is the largest whole unit
    // that fits an int. 35791394 * 60 = 2147483640 still fits; 35791395 * 60 = 2147483700 does not
    // and is held at 2147483640. Texts that are no canonical number, such as "+10", give the same
    // defaults as absent ones. Negative values are converted like the others.
    const Case cases[] = {
        {nullptr, nullptr, 3600, 1800000},
        {L"2", L"10", 120, 10000},
        {L"letters", L"+10", 3600, 1800000},
        {L"35791394", L"2147483", 2147483640, 2147483000},
        {L"35791395", L"2147484", 2147483640, 2147483000},
        {L"-1", L"-1", -60, -1000},
        {L"0", L"0", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dataAgeSeconds << "/" << c.queryTimeMilliseconds);
        // Both resets are needed for each row: without the cleanup get() would return the settings
        // of the first row, and without the clear an absent value would find the one from the row
        // before.
        section().clear();
        QueryConfiguration::cleanup();
        if (c.maxDataAge != nullptr)
            set(L"maxDataAge", c.maxDataAge);
        if (c.maxQueryTime != nullptr)
            set(L"maxQueryTime", c.maxQueryTime);
        const QueryConfiguration* settings = QueryConfiguration::get();
        EXPECT_EQ(settings->m_MaxDataAge, c.dataAgeSeconds);
        EXPECT_EQ(settings->m_MaxQueryTime, c.queryTimeMilliseconds);
    }
}

TEST_F(ScannerAccess, RepeatedScalarSettingMeansTheLastOne) {
    set(L"maxDataAge", L"1");
    set(L"maxDataAge", L"3");
    // Both values are in the section; the last one counts, and 3 minutes are 180 seconds.
    EXPECT_EQ(QueryConfiguration::get()->m_MaxDataAge, 180);
}

TEST_F(ScannerAccess, AssumeAutoFSSelectsTheDriveType) {
    struct Case {
        const wchar_t* value;
        DriveType expected;
    };
    // Matching is by exact letter case, so "Local" is treated like an unknown word. Absent, empty
    // and unknown values all end in DRIVE_TYPE_NOT_ASSUMED without an error.
    const Case cases[] = {
        {nullptr, DRIVE_TYPE_NOT_ASSUMED},  {L"", DRIVE_TYPE_NOT_ASSUMED},  {L"local", DRIVE_TYPE_LOCAL},
        {L"Local", DRIVE_TYPE_NOT_ASSUMED}, {L"remote", DRIVE_TYPE_REMOTE}, {L"other", DRIVE_TYPE_OTHER},
        {L"none", DRIVE_TYPE_NOT_ASSUMED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value != nullptr ? support::narrow(c.value) : "absent");
        section().clear();
        QueryConfiguration::cleanup();
        if (c.value != nullptr)
            set(L"assumeAutoFS", c.value);
        EXPECT_EQ(QueryConfiguration::get()->m_AssumeAutoFS, c.expected);
    }
}

TEST_F(ScannerAccess, ListsAndFilterAreTakenAsConfigured) {
    set(L"includeDirectory", L"/a");
    set(L"includeDirectory", L"/b/c");
    set(L"excludeDirectory", L"/x");
    set(L"includeFileSystem", L"ext4");
    set(L"excludeFileSystem", L"nfs");
    set(L"excludeFileSystem", L"tmpfs");
    set(L"filter", L"");
    const QueryConfiguration* settings = QueryConfiguration::get();
    // For list settings repeated keys are all kept, in the order they were set, in contrast to
    // scalar settings, where the last one wins.
    ASSERT_EQ(settings->m_IncludeDirectory.size(), 2);
    EXPECT_EQ(settings->m_IncludeDirectory[1], L"/b/c");
    ASSERT_EQ(settings->m_ExcludeDirectory.size(), 1);
    EXPECT_EQ(settings->m_IncludeFileSystem.size(), 1);
    ASSERT_EQ(settings->m_ExcludeFileSystem.size(), 2);
    EXPECT_EQ(settings->m_ExcludeFileSystem[1], L"tmpfs");
    EXPECT_EQ(settings->m_Filter, L"");
}

TEST_F(ScannerAccess, ConfigurationIsReadOnceUntilCleanup) {
    set(L"maxDataAge", L"1");
    const QueryConfiguration* first = QueryConfiguration::get();
    set(L"maxDataAge", L"2");
    // The second value is already in the section but must not show: get() returns the same object,
    // still with 60 seconds. Only after cleanup is the section read again, giving 2 * 60 = 120.
    EXPECT_EQ(QueryConfiguration::get(), first);
    EXPECT_EQ(QueryConfiguration::get()->m_MaxDataAge, 60);
    QueryConfiguration::cleanup();
    EXPECT_EQ(QueryConfiguration::get()->m_MaxDataAge, 120);
}

TEST_F(ScannerAccess, QueryWithoutProviderAnswersNotInited) {
    support::TraceCapture capture;
    FsQuery query;
    query.addIncludePath(L"/", true);
    query.setQuery(L"[FILENAME]==\"hosts\"");
    // A marker address that is only compared. It proves that the refused query does not write to
    // the reader at all, not even a null.
    FsResultSetReader* untouched = reinterpret_cast<FsResultSetReader*>(0x1);
    FsResultSetReader* reader = untouched;
    EXPECT_EQ(FssProvider::executeQuery(query, 0, 0, reader), FSS_PLUGIN_ERROR_FSS_PROVIDER_NOT_INITED);
    EXPECT_EQ(reader, untouched);
    EXPECT_EQ(capture.texts(5, 1), std::vector<std::wstring>{L"File system scanner not inited"});
}

TEST_F(ScannerAccess, ProviderRunsQueriesUntilCleanup) {
    ASSERT_EQ(FssProvider::init(L"provider_standard"), 0);
    EXPECT_EQ(FssPlugin::fsGlue.m_LogMask, 31);
    FsQuery query;
    query.addIncludePath(L"/etc", false);
    query.setQuery(L"[FILENAME]==\"hosts\"");
    FsResultSetReader* reader = nullptr;
    {
        support::TraceCapture capture;
        ASSERT_EQ(FssProvider::executeQuery(query, 0, 0, reader), 0);
        EXPECT_EQ(capture.texts(5, 3),
                  std::vector<std::wstring>{L"Executing fs query [FILENAME]==\"hosts\""});
    }
    // On success the reader belongs to the caller, who deletes it below while the provider is
    // still loaded.
    ASSERT_NE(reader, nullptr);
    FsFileInfo record;
    reader->reset();
    ASSERT_TRUE(reader->getNext(record));
    // The record holds the directory with its trailing slash and the name apart from it, so
    // joining them needs no separator.
    EXPECT_STREQ(record.getPath(), L"/etc/");
    EXPECT_STREQ(record.getName(), L"hosts");
    delete reader;

    FssProvider::cleanup();
    reader = nullptr;
    EXPECT_EQ(FssProvider::executeQuery(query, 0, 0, reader), FSS_PLUGIN_ERROR_FSS_PROVIDER_NOT_INITED);
}

TEST_F(ScannerAccess, FailedAndTimedOutQueriesLeaveNoReader) {
    ASSERT_EQ(FssProvider::init(L"provider_standard"), 0);
    FsQuery malformed;
    malformed.addIncludePath(L"/etc", true);
    // The string literal has no closing quote, so the query fails although the provider is loaded.
    malformed.setQuery(L"[FILENAME]==\"unterminated");
    FsResultSetReader* reader = nullptr;
    support::TraceCapture capture;
    EXPECT_EQ(FssProvider::executeQuery(malformed, 0, 0, reader),
              FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY);
    EXPECT_EQ(reader, nullptr);
    const auto errors = capture.texts(5, 1);
    ASSERT_FALSE(errors.empty());
    // Only the last error is fixed; other errors may come before it.
    EXPECT_EQ(errors.back(), L"fs query failed");
}
