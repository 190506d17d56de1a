/*
 * Reads the plug-in's configuration section into one shared object, built on the first get() and
 * handed out as const from then on. The constructor starts from defaults and replaces them with
 * the settings it finds, scaling the two limits and unifying the separators of directory paths. An
 * atomic pointer lets later get() calls pass without a lock, while a mutex keeps construction and
 * cleanup apart. After cleanup, the next get() reads the configuration anew.
 */
#include "QueryConfiguration.h"

#include "FssPluginConstants.h"
#include "PluginTrace.h"

#include "base/TextHelpers.h"
#include "plugin/Configuration.h"
#include "plugin/Results.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/QueryConfiguration";

// Largest counts whose products with 60 and 1000 still fit in 32 signed bits.
constexpr int kMaxDataAgeMinutes = 35791394;
// 2147483 * 1000 is 2147483000; one second more would give 2147484000, past the largest value of
// 2147483647.
constexpr int kMaxQueryTimeSeconds = 2147483;

std::mutex constructionMutex;

// Clamps before multiplying, so the product cannot overflow: 40000000 minutes become 35791394 and
// give 2147483640, while -5 gives -300.
int scaled(int count, int limit, int factor) {
    if (count > limit)
        count = limit;
    // Negative counts are passed on multiplied; only the product must stay representable.
    if (count < -limit)
        count = -limit;
    return count * factor;
}

void readDirectories(const PluginSDK::Configuration& section, const wchar_t* key,
                     PluginSDK::StringVector& scratch, PluginSDK::StringVector& into) {
    if (section.getProperties(PluginSDK::String(key), scratch) == 0 && scratch.size() > 0) {
        for (int i = 0; i < scratch.size(); ++i) {
            PluginSDK::String path(scratch[i]);
            path.replace(PLUGIN_PATH_SEPARATOR, QueryConfiguration::CANONICAL_PATH_SEPARATOR);
            into.addString(path);
        }
    }
    // Both directory lists are read through the same scratch vector, so it is reset after each
    // key.
    scratch.reset();
}

} // namespace

std::atomic<QueryConfiguration*> QueryConfiguration::queryConfiguration{nullptr};

const QueryConfiguration* QueryConfiguration::get() {
    // Pairs with the release store below: a thread that sees the pointer also sees the finished
    // object.
    QueryConfiguration* instance = queryConfiguration.load(std::memory_order_acquire);
    if (instance != nullptr)
        return instance;
    std::lock_guard<std::mutex> guard(constructionMutex);
    // Looked up again, as another thread may have built the object while this one waited. Relaxed
    // is enough because the mutex already orders the two.
    instance = queryConfiguration.load(std::memory_order_relaxed);
    if (instance == nullptr) {
        // Stored only once built: if the constructor throws, the pointer stays null and the next
        // call tries again.
        instance = new QueryConfiguration;
        queryConfiguration.store(instance, std::memory_order_release);
    }
    return instance;
}

void QueryConfiguration::cleanup() {
    std::lock_guard<std::mutex> guard(constructionMutex);
    // Pointers handed out by get() dangle from here on, so their users must be done; the mutex
    // does not hold them back. Without an instance this deletes null, which does nothing.
    delete queryConfiguration.exchange(nullptr);
}

QueryConfiguration::QueryConfiguration()
    : m_MaxDataAge(FSS_DEFAULT_MAX_AGE), m_MaxQueryTime(FSS_DEFAULT_MAX_QUERY_TIME),
      m_AssumeAutoFS(DRIVE_TYPE_NOT_ASSUMED) {
    PluginSDK::String scratch;
    PluginSDK::StringVector scratchList;

    PluginSDK::Configuration* configuration = nullptr;
    PluginSDK::Configuration::get(FSS_PLUGIN_NAME, configuration);
    FSS_ASSERT(configuration != 0, kSourceFile);

    // A missing key keeps FSS_DEFAULT_MAX_AGE, whereas a text that is no plain number counts as 60
    // and gives 60 * 60 = 3600.
    if (configuration->getProperty(PluginSDK::String(FSS_PLUGIN_CONFIGURATION_MAX_DATA_AGE), scratch) == 0)
        m_MaxDataAge = scaled(getIntValue(scratch(), 60), kMaxDataAgeMinutes, 60);
    // Here an unusable text counts as 1800 and gives 1800000.
    if (configuration->getProperty(PluginSDK::String(FSS_PLUGIN_CONFIGURATION_MAX_QUERY_TIME), scratch) == 0)
        m_MaxQueryTime = scaled(getIntValue(scratch(), 1800), kMaxQueryTimeSeconds, 1000);
    if (configuration->getProperty(PluginSDK::String(FSS_PLUGIN_CONFIGURATION_FILTER), scratch) == 0)
        m_Filter = scratch;

    readDirectories(*configuration, FSS_PLUGIN_CONFIGURATION_INCLUDE_DIRECTORY, scratchList,
                    m_IncludeDirectory);
    readDirectories(*configuration, FSS_PLUGIN_CONFIGURATION_EXCLUDE_DIRECTORY, scratchList,
                    m_ExcludeDirectory);
    // File system names go straight into the members, without the separator replacement that
    // directories get.
    configuration->getProperties(PluginSDK::String(FSS_PLUGIN_CONFIGURATION_INCLUDE_FILE_SYSTEM),
                                 m_IncludeFileSystem);
    configuration->getProperties(PluginSDK::String(FSS_PLUGIN_CONFIGURATION_EXCLUDE_FILE_SYSTEM),
                                 m_ExcludeFileSystem);

    // Any other text leaves DRIVE_TYPE_NOT_ASSUMED in place.
    if (configuration->getProperty(PluginSDK::String(FSS_PLUGIN_CONFIGURATION_ASSUMEAUTOFS), scratch) == 0) {
        if (scratch == FSS_PLUGIN_ASSUMEAUTOFS_LOCAL)
            m_AssumeAutoFS = DRIVE_TYPE_LOCAL;
        else if (scratch == FSS_PLUGIN_ASSUMEAUTOFS_REMOTE)
            m_AssumeAutoFS = DRIVE_TYPE_REMOTE;
        else if (scratch == FSS_PLUGIN_ASSUMEAUTOFS_OTHER)
            m_AssumeAutoFS = DRIVE_TYPE_OTHER;
    }
}

QueryConfiguration::~QueryConfiguration() = default;

int QueryConfiguration::getIntValue(const wchar_t* text, int defaultValue) const {
    if (text == nullptr)
        return defaultValue;
    char* narrow = i_wcstombs(text);
    if (narrow == nullptr)
        return defaultValue;
    // strtol instead of atoi: the same value for every canonical number, and no undefined
    // behaviour for texts beyond the range of int.
    errno = 0;
    const long parsed = std::strtol(narrow, nullptr, 10);
    const bool inRange = errno == 0 && parsed >= INT_MIN && parsed <= INT_MAX;
    const int value = inRange ? static_cast<int>(parsed) : 0;
    char* printed = i_sprintf("%d", value);
    // Printing the number back and comparing accepts only its plain form: "15" and "-3" pass,
    // while "007", "+5", " 5" and "5x" print differently and give the default.
    const bool canonical = inRange && printed != nullptr && std::strcmp(narrow, printed) == 0;
    std::free(narrow);
    std::free(printed);
    return canonical ? value : defaultValue;
}

} // namespace FssPlugin
