// The default provider in a host that lives long, against provider_standard's walk of the same
// query, in one process and one run: later narrow answers of a followed scope, of a scope short
// of watches, the first answer after the data age of an index that does not follow, and the
// memory the host keeps across broad answers. Prints a table of ratios (docs/performance.md).
//
//   DefaultProviderBench ROOT NAME [RUNS [WATCHED]]
//
// ROOT is searched; NAME is an exact name for the narrow answers. Each time is the median of
// RUNS (default 10) runs, the two providers' runs alternating. The scope short of watches has
// WATCHED percent (default 50) of its directories' watches.
#include "fs/FsConfig.h"
#include "fs/FsLoader.h"
#include "fs/FsProvider.h"
#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"

#include "base/HugePages.h"
#include "base/LosslessText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <ftw.h>
#include <functional>
#include <malloc.h>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Settings : public FsConfig {
public:
    explicit Settings(std::map<std::string, std::string> values) : m_Values(std::move(values)) {}
    std::string getValue(const char* section, const char* key, const char* defaultValue) const override {
        const auto found = m_Values.find(key);
        return std::string(section) == "fscanner" && found != m_Values.end() ? found->second : defaultValue;
    }

private:
    std::map<std::string, std::string> m_Values;
};

struct Provider {
    Provider(const char* name, std::map<std::string, std::string> values) : settings(std::move(values)) {
        provider.reset(FsLoader::loadFsProvider(name, &settings));
    }
    Settings settings;
    std::unique_ptr<FsProvider> provider;
};

std::wstring nameQuery(const std::string& pattern) {
    std::wstring text = L"[FILENAME]==\"";
    for (const wchar_t c : base::bytesToWide(pattern)) {
        if (c == L'"' || c == L'\\')
            text.push_back(L'\\');
        text.push_back(c);
    }
    return text + L"\"";
}

// Milliseconds of one query, its answer read to the end; `count` gets the number of answers.
double timeQuery(FsProvider& provider, const std::string& root, const std::string& pattern, int maxDataAge,
                 size_t& count) {
    FsQuery query;
    query.addIncludePath(base::bytesToWide(root).c_str(), true);
    query.setQuery(nameQuery(pattern).c_str());
    const Clock::time_point start = Clock::now();
    FsResultSet_OnVector results;
    const int code = provider.runQuery(results.getWriter(), query, maxDataAge, 0);
    std::unique_ptr<FsResultSetReader> reader(results.getReader());
    reader->reset();
    FsFileInfo info;
    count = 0;
    while (code == FS_QUERY_OK && reader->getNext(info))
        ++count;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// What the process's allocations hold now, freed memory that the allocator keeps aside, with the
// buffers mapped for themselves.
size_t allocatedBytes() {
    const struct mallinfo2 info = ::mallinfo2();
    return info.uordblks + info.hblkhd + base::mappedBufferBytes();
}

size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

// Lines of the kernel's tables of this process's notifiers: inotify watches, fanotify marks.
size_t notifierMarks() {
    size_t marks = 0;
    DIR* fds = ::opendir("/proc/self/fdinfo");
    if (fds == nullptr)
        return 0;
    while (const dirent* entry = ::readdir(fds)) {
        std::ifstream info(std::string("/proc/self/fdinfo/") + entry->d_name);
        for (std::string line; std::getline(info, line);)
            marks += line.rfind("inotify wd:", 0) == 0 || line.rfind("fanotify ", 0) == 0;
    }
    ::closedir(fds);
    return marks;
}

// Until the thread that follows a new index has placed what it places: the count of marks has
// stopped moving for a second.
void awaitFollowing() {
    size_t last = notifierMarks();
    for (int still = 0; still < 10;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t now = notifierMarks();
        still = now == last && now > 0 ? still + 1 : 0;
        last = now;
    }
}

size_t g_Directories = 0;
size_t g_NameBytes = 0;

int countDirectory(const char* path, const struct stat*, int type, struct FTW* position) {
    g_Directories += type == FTW_D;
    g_NameBytes += std::strlen(path + position->base);
    return 0;
}

// The directories below `root`; `nameBytes` gets the bytes of all names there.
size_t directoriesBelow(const std::string& root, size_t& nameBytes) {
    g_Directories = 0;
    g_NameBytes = 0;
    ::nftw(root.c_str(), countDirectory, 64, FTW_PHYS | FTW_MOUNT);
    nameBytes = g_NameBytes;
    return g_Directories;
}

void row(const char* what, double measured, double wanted) {
    std::printf("| %s | %.3fx | <= %.2fx | %s |\n", what, measured, wanted,
                measured <= wanted ? "met" : "NOT MET");
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s ROOT NAME [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const std::string name = argv[2];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 10;
    const size_t watchedShare =
        argc > 4 ? static_cast<size_t>(std::max(1, std::min(100, std::atoi(argv[4])))) : 50;
    size_t count = 0;
    Provider walk("provider_standard", {});

    // Alternating runs of `cached` and of the walk; the ratio of their medians.
    auto against = [&](const std::function<double()>& cached, const std::string& pattern) {
        std::vector<double> own, walked;
        for (int i = 0; i < runs; ++i) {
            own.push_back(cached());
            walked.push_back(timeQuery(*walk.provider, root, pattern, 0, count));
        }
        std::printf("    %s: %.2f ms against a walk's %.2f ms (%zu answers)\n", pattern.c_str(), median(own),
                    median(walked), count);
        return median(own) / median(walked);
    };

    std::printf("== %s, narrow name %s, %d runs each\n", root.c_str(), name.c_str(), runs);
    timeQuery(*walk.provider, root, "*", 0, count); // the directories in the kernel's caches
    {
        std::vector<double> own, walked;
        for (int i = 0; i < runs; ++i) {
            Provider fresh("provider_cache", {{"hostLifetime", "long"}});
            own.push_back(timeQuery(*fresh.provider, root, name, 3600, count));
            walked.push_back(timeQuery(*walk.provider, root, name, 0, count));
        }
        std::printf("    %s: %.2f ms against a walk's %.2f ms (%zu answers)\n", name.c_str(), median(own),
                    median(walked), count);
        std::printf("| a long-lived host's first answer, which indexes the scope / walk | %.3fx | | |\n",
                    median(own) / median(walked));
    }
    {
        const size_t before = residentBytes();
        const size_t allocatedBefore = allocatedBytes();
        Provider cache("provider_cache", {{"hostLifetime", "long"}});
        const double first = timeQuery(*cache.provider, root, "*", 3600, count);
        const size_t entries = count;
        size_t walked = 0;
        const double walkAll = timeQuery(*walk.provider, root, "*", 0, walked);
        std::printf("    first answer of every name: %.1f ms against a walk's %.1f ms, %zu entries\n", first,
                    walkAll, entries);
        awaitFollowing();
        const size_t followed = residentBytes();
        const size_t allocatedFollowed = allocatedBytes();
        std::vector<size_t> afterBroad;
        std::vector<size_t> allocatedAfterBroad;
        for (int i = 0; i < 6; ++i) {
            timeQuery(*cache.provider, root, "*", 3600, count);
            afterBroad.push_back(residentBytes());
            allocatedAfterBroad.push_back(allocatedBytes());
        }
        row("followed scope: later narrow answers / walk",
            against([&] { return timeQuery(*cache.provider, root, name, 3600, count); }, name), 0.1);
        std::printf("    resident: %.1f MiB before, %.1f MiB followed, after each of six broad answers",
                    before / 1048576.0, followed / 1048576.0);
        for (const size_t resident : afterBroad)
            std::printf(" %.1f", resident / 1048576.0);
        std::printf(" MiB; allocated: %.1f MiB before, %.1f followed, after each broad answer",
                    allocatedBefore / 1048576.0, allocatedFollowed / 1048576.0);
        for (const size_t allocated : allocatedAfterBroad)
            std::printf(" %.1f", allocated / 1048576.0);
        std::printf(" MiB\n");
        size_t nameBytes = 0;
        directoriesBelow(root, nameBytes);
        const double held = double(allocatedFollowed) - double(allocatedBefore) - double(nameBytes);
        std::printf("| followed index, allocated bytes per entry beyond names | %.1f | <= 50 | %s |\n",
                    entries == 0 ? 0.0 : held / double(entries),
                    held <= 50.0 * double(entries) ? "met" : "NOT MET");
        std::printf(
            "| followed index, resident bytes per entry (names and the allocator's spare included) | %.1f "
            "| | |\n",
            entries == 0 ? 0.0 : double(followed - before) / double(entries));
        std::printf("| allocated memory growth from the 2nd to the 6th broad answer, MiB | %.1f | | |\n",
                    (double(allocatedAfterBroad[5]) - double(allocatedAfterBroad[1])) / 1048576.0);
    }
    {
        // A share of the directories past the watch share.
        size_t nameBytes = 0;
        const size_t directories = directoriesBelow(root, nameBytes);
        const size_t watches = directories * watchedShare / 100;
        Provider shortOf("provider_cache", {{"hostLifetime", "long"},
                                            {"followChanges", "inotify"},
                                            {"maxWatches", std::to_string(std::max<size_t>(1, watches))}});
        timeQuery(*shortOf.provider, root, "*", 3600, count);
        awaitFollowing();
        std::ifstream limitFile("/proc/sys/fs/inotify/max_user_watches");
        size_t userLimit = 0;
        limitFile >> userLimit;
        std::printf("    %zu directories, %zu watches allowed (the user's limit: %zu)\n", directories,
                    watches, userLimit);
        row("directories past the watch share: later narrow answers / walk",
            against([&] { return timeQuery(*shortOf.provider, root, name, 3600, count); }, name), 0.5);
    }
    {
        Provider aging("provider_cache", {{"hostLifetime", "long"}, {"followChanges", "off"}});
        timeQuery(*aging.provider, root, name, 1, count);
        row("an index that does not follow: first answer after the data age / walk",
            against(
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
                    return timeQuery(*aging.provider, root, name, 1, count);
                },
                name),
            1.5);
    }
    return 0;
}
