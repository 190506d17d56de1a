/*
 * Builds the scanner's settings in two steps: defaults first, then each key of [fscanner] that
 * holds a usable value replaces its default. The parsers write their result only on success, so an
 * unusable text leaves the default standing and costs no more than a warning. An absent or empty
 * key keeps the default without one. The settings later turn a caller's time limit into a
 * deadline.
 */
#include "prepared/ScannerSettings.h"

#include "ScanTrace.h"
#include "base/Processors.h"
#include "fs/FsConfig.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace fsscan {

namespace {

constexpr unsigned kMaxThreads = 256;

// Only absolute paths are taken from the environment. The user database is asked when HOME is
// unset or relative, and an empty result means that no directory was found; CacheDirectory::open
// refuses an empty path.
std::string defaultCacheDirectory() {
    if (::geteuid() == 0)
        return "/var/cache/fss";
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/fss";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        const struct passwd* user = ::getpwuid(::geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.cache/fss";
}

// Digits with an optional K, M or G (binary multiples); nothing else, and nothing that overflows.
bool parseByteCount(const std::string& text, uint64_t& bytes) {
    uint64_t value = 0;
    size_t at = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        // Tested before the multiplication, so that value * 10 + 9 still fits. The bound ignores
        // the actual digit, so the last six values below 2^64 are refused as well.
        if (value > (UINT64_MAX - 9) / 10)
            return false;
        value = value * 10 + static_cast<uint64_t>(text[at] - '0');
    }
    if (at == 0)
        return false;
    unsigned shift = 0;
    if (at + 1 == text.size()) {
        const char unit = text[at];
        // 64 stands for an unknown unit and must be turned away before the shifts below, since
        // shifting a 64-bit value by 64 is undefined. "256M" gives 256 << 20, which is 268435456.
        shift = unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 64;
        if (shift == 64)
            return false;
    } else if (at != text.size()) {
        return false;
    }
    // Catches what the unit would push out at the top: 17179869184G is 2^34 << 30, one more than
    // fits, and is refused.
    if (value > (UINT64_MAX >> shift))
        return false;
    bytes = value << shift;
    return true;
}

void warnValue(const char* key, const std::string& value) {
    Trace trace(scanTracer(), L"fsscan::ScannerSettings::read()");
    trace.setLevel(TRACE_WARNING).pos(__FILE__, __LINE__)
        << "Scanner configuration [fscanner] " << key << " = " << value.c_str()
        << ": not usable, default taken" << Trace::Modifier(0);
}

// A whole number in [minimum, maximum] from the key, or false (with a warning) for another text.
bool readNumber(const FsConfig& config, const char* key, long minimum, long maximum, long& value) {
    const std::string text = config.getValue("fscanner", key, "");
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtol reports a number out of range only through errno and never clears it, so an old value
    // would spoil the test below.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || errno != 0 || number < minimum || number > maximum) {
        warnValue(key, text);
        return false;
    }
    value = number;
    return true;
}

// "N" or "P%" (of `limit`); false for any other text.
bool parseWatchCount(const std::string& text, size_t limit, size_t& count) {
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || errno != 0 || number < 0)
        return false;
    // "50%" of a limit of 8192 gives 4096. "150%" fails this test and is then refused below,
    // because the percent sign is left over.
    if (*end == '%' && end[1] == '\0' && number <= 100) {
        count = static_cast<size_t>(static_cast<unsigned long long>(limit) *
                                    static_cast<unsigned long long>(number) / 100);
        return true;
    }
    if (*end != '\0')
        return false;
    count = static_cast<size_t>(number);
    return true;
}

} // namespace

size_t ScannerSettings::userWatchLimit() {
    constexpr size_t kSmallestDefault = 8192;
    std::FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "re");
    if (file == nullptr)
        return kSmallestDefault;
    unsigned long long limit = 0;
    // A file that does not hold a positive number counts as unknown, so a share of the limit is
    // not computed from 0.
    const bool read = std::fscanf(file, "%llu", &limit) == 1 && limit > 0;
    std::fclose(file);
    return read ? static_cast<size_t>(limit) : kSmallestDefault;
}

Deadline ScannerSettings::deadline(int maxQueryTime) const {
    // The shorter limit wins, and a caller without one gets the configured one. With
    // queryTimeLimit 5000, a caller's 0 or 9000 becomes 5000 and 2000 stays; with queryTimeLimit 0
    // the caller's value goes through unchanged.
    if (queryTimeLimit > 0 && (maxQueryTime <= 0 || maxQueryTime > queryTimeLimit))
        return Deadline::afterMilliseconds(queryTimeLimit);
    return Deadline::afterMilliseconds(maxQueryTime);
}

ScannerSettings ScannerSettings::read(const FsConfig* config) {
    // Creating the object already reads the inotify limit, through the default of maxWatches.
    ScannerSettings settings;
    settings.threads = base::usableProcessors();
    settings.cacheDirectory = defaultCacheDirectory();
    if (config == nullptr)
        return settings;

    long number = 0;
    if (readNumber(*config, "threads", 1, kMaxThreads, number))
        settings.threads = static_cast<unsigned>(number);
    if (readNumber(*config, "queryTimeLimit", 1, INT_MAX, number))
        settings.queryTimeLimit = static_cast<int>(number);
    const std::string maxBytes = config->getValue("fscanner", "cacheMaxBytes", "");
    if (!maxBytes.empty() && !parseByteCount(maxBytes, settings.cacheMaxBytes))
        warnValue("cacheMaxBytes", maxBytes);
    if (readNumber(*config, "changeBatchLimit", 1, INT_MAX, number))
        settings.changeBatchLimit = static_cast<size_t>(number);
    const std::string follow = config->getValue("fscanner", "followChanges", "");
    if (follow == "fanotify")
        settings.follow = FollowChanges::Fanotify;
    else if (follow == "inotify")
        settings.follow = FollowChanges::Inotify;
    else if (follow == "off")
        settings.follow = FollowChanges::Off;
    else if (!follow.empty() && follow != "auto")
        warnValue("followChanges", follow);
    const std::string watches = config->getValue("fscanner", "maxWatches", "");
    if (!watches.empty() && !parseWatchCount(watches, userWatchLimit(), settings.maxWatches))
        warnValue("maxWatches", watches);
    const std::string lifetime = config->getValue("fscanner", "hostLifetime", "");
    if (lifetime == "long")
        settings.longLivedHost = true;
    else if (!lifetime.empty() && lifetime != "short")
        warnValue("hostLifetime", lifetime);
    const std::string directory = config->getValue("fscanner", "cacheDirectory", "");
    if (!directory.empty()) {
        if (directory[0] == '/')
            settings.cacheDirectory = directory;
        else
            warnValue("cacheDirectory", directory);
    }
    return settings;
}

} // namespace fsscan
