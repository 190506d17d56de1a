/*
 * Builds the settings in two layers: defaults from the machine and the environment come first,
 * then a configured value replaces its default only if it passes its check. A refused value is
 * traced and the default stays, so reading itself cannot fail.
 */
#include "provider/ScannerSettings.h"

#include "ScanTrace.h"
#include "fs/FsConfig.h"

#include <cstdlib>
#include <pwd.h>
#include <thread>
#include <unistd.h>

namespace fsscan {

namespace {

constexpr unsigned kMaxThreads = 256;

// Takes the first absolute path it finds; a relative or unset variable falls through to the next
// source. Empty when none gives a home directory.
std::string defaultCacheDirectory() {
    if (::geteuid() == 0)
        return "/var/cache/fss";
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && xdg[0] == '/')
        return std::string(xdg) + "/fss";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') {
        // The entry lies in storage that a later getpwuid call may overwrite; the return below
        // copies the path out first.
        const struct passwd* user = ::getpwuid(::geteuid());
        home = user != nullptr ? user->pw_dir : nullptr;
    }
    if (home == nullptr || home[0] != '/')
        return {};
    return std::string(home) + "/.cache/fss";
}

void warnValue(const char* key, const std::string& value) {
    Trace trace(scanTracer(), L"fsscan::ScannerSettings::read()");
    trace.setLevel(TRACE_WARNING).pos(__FILE__, __LINE__)
        << "Scanner configuration [fscanner] " << key << " = " << value.c_str()
        << ": not usable, default taken" << Trace::Modifier(0);
}

} // namespace

ScannerSettings ScannerSettings::read(const FsConfig* config) {
    ScannerSettings settings;
    // The library may answer 0 when the count is unknown, which must not become zero threads.
    const unsigned cores = std::thread::hardware_concurrency();
    settings.threads = cores == 0 ? 1 : cores;
    settings.cacheDirectory = defaultCacheDirectory();
    if (config == nullptr)
        return settings;

    const std::string threads = config->getValue("fscanner", "threads", "");
    if (!threads.empty()) {
        char* end = nullptr;
        const long value = std::strtol(threads.c_str(), &end, 10);
        // "8x" stops at the x and is refused, as are 0 and 257; a number too large for long is
        // clamped by strtol and fails the range check.
        if (*end == '\0' && value >= 1 && value <= static_cast<long>(kMaxThreads))
            settings.threads = static_cast<unsigned>(value);
        else
            warnValue("threads", threads);
    }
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
