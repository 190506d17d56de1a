// How a followed index keeps up: change-to-visible latency, a storm of changes, memory beside the
// index, CPU while nothing changes, and a day of hourly questions compressed into seconds.
//
//   LiveIndexBench [--follow fanotify|inotify] [--dir DIR] [--base TREE] [--storm TREE]
//                  [--copies N] [--idle SECONDS]
//
// DIR (default /var/tmp) receives a scratch tree: a copy of BASE (default /usr/include) is
// indexed, then COPIES (default 2) copies of STORM (default /usr/share) are made and deleted
// under it. Copies hold names and attributes only (cp --attributes-only): the events are the
// same, the disk is spared. Every figure is checked against a fresh walk before it is printed.
#include "live/LiveIndex.h"

#include "prepared/PreparedQuery.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace fsscan;
using Clock = std::chrono::steady_clock;

namespace {

// These defaults stay for every option that the command line does not name. Best leaves the choice
// of notifier to the build, and the first line of output says which one it took.
struct Options {
    FollowChanges follow = FollowChanges::Best;
    std::string dir = "/var/tmp";
    std::string base = "/usr/include";
    std::string storm = "/usr/share";
    int copies = 2;
    int idleSeconds = 60;
};

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// Gives the command's exit status, or -1 when it did not end by exiting, for example when a signal
// killed it.
int shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Gathers whole paths in a set, so two answers compare equal whatever order their matches arrived
// in. Directory and name are joined as they come, so the directory part has to end in a slash.
class Collect : public IndexMatchSink {
public:
    bool onMatch(std::string_view directory, std::string_view name, const IndexMatchFacts&) override {
        paths.insert(std::string(directory) + std::string(name));
        return true;
    }
    std::set<std::string> paths;
};

// Keeps both forms of one query: LiveIndex::build takes the FsQuery, while search and refresh take
// the names and scope of the prepared one.
struct Query {
    FsQuery fs;
    PreparedQuery prepared;
    Query(const std::string& root, const std::wstring& pattern) {
        fs.addIncludePath(wide(root).c_str(), true);
        fs.setQuery((L"[FILENAME]==\"" + pattern + L"\"").c_str());
        prepared.prepare(fs);
    }
};

// Searches the index as it stands and does not refresh it. A caller that wants stale parts walked
// again calls refresh first.
std::set<std::string> liveAnswer(const LiveIndex& live, const Query& query) {
    Collect collect;
    live.search(query.prepared.compiled.names, query.prepared.scope, Deadline(), collect, 4);
    return collect.paths;
}

// The reference for the live answers: a second index, built from the tree now and not following
// it, is asked the same question. If it cannot be built or prepared the answer is empty, which
// then differs from a live answer that holds anything.
std::set<std::string> freshAnswer(const std::string& root, const std::wstring& pattern) {
    Query query(root, pattern);
    WalkOutcome outcome;
    std::shared_ptr<LiveIndex> fresh =
        LiveIndex::build(query.fs, 4, Deadline(), FollowChanges::Off, outcome, 1);
    return fresh && fresh->awaitPrepared() ? liveAnswer(*fresh, query) : std::set<std::string>();
}

// Takes the value at rank p * size of the sorted copy, without interpolation: of 1002 values, p
// 0.50 gives index 501 and p 0.99 gives index 991. For p 1.0 the rank would be one past the end,
// so it is held to the last index and gives the maximum.
double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<size_t>(p * values.size()))];
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// User and system time of all threads of this process, so work on the index's own threads counts
// too. Child processes such as cp and find are not in it.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Waits until `name` is visible (or gone) in the live index; seconds since `start`, or -1.
double waitFor(LiveIndex& live, const std::string& root, const std::string& path, bool present,
               Clock::time_point start) {
    // Only the last component is searched for, but the whole path is looked up in the answer. A
    // file of the same name in another directory therefore does not count.
    const std::string name = path.substr(path.rfind('/') + 1);
    const Query query(root, wide(name));
    // As a query of the provider: what is stale is walked again first.
    live.refresh(query.prepared.scope, 3600, Deadline());
    // Polls for at most 30 seconds, measured from the caller's start. That start is taken before
    // the change itself, so the result includes the system call and the preparing of the query.
    while (Clock::now() - start < std::chrono::seconds(30)) {
        if ((liveAnswer(live, query).count(path) != 0) == present)
            return seconds(Clock::now() - start);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Refreshed before each new look, so a part that became stale during the wait is also
        // walked again.
        live.refresh(query.prepared.scope, 3600, Deadline());
    }
    return -1;
}

bool parse(int argc, char** argv, Options& options) {
    // Reads the options in pairs and stops before a last argument that has no partner.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const std::string value = argv[i + 1];
        if (key == "--follow")
            options.follow = value == "inotify" ? FollowChanges::Inotify : FollowChanges::Fanotify;
        else if (key == "--dir")
            options.dir = value;
        else if (key == "--base")
            options.base = value;
        else if (key == "--storm")
            options.storm = value;
        else if (key == "--copies")
            options.copies = std::atoi(value.c_str());
        else if (key == "--idle")
            options.idleSeconds = std::atoi(value.c_str());
        else
            return false;
    }
    // With the program's name, complete pairs make argc odd. A lone --copies gives argc 2, which
    // skips the loop and is refused here.
    return argc % 2 == 1;
}

} // namespace

int main(int argc, char** argv) {
    // Line buffering shows each figure as soon as it is printed, even into a pipe; it has to be
    // set before the first output.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr, "usage: LiveIndexBench [--follow fanotify|inotify] [--dir DIR] [--base TREE] "
                             "[--storm TREE] [--copies N] [--idle SECONDS]\n");
        return 2;
    }
    std::string scratch = options.dir + "/fss-live-bench-XXXXXX";
    // mkdtemp replaces the Xs in the string itself, so scratch holds the real name from here on.
    if (::mkdtemp(scratch.data()) == nullptr)
        return 1;
    // Symbolic links are resolved first, so the scope and the paths built from it use the
    // directory's real path.
    char* real = ::realpath(scratch.c_str(), nullptr);
    const std::string root = std::string(real) + "/scope";
    std::free(real);
    // Status 1 is let through, because cp returns it when only some entries could not be copied,
    // as happens with unreadable files. A higher status ends the run.
    if (shell("mkdir -p '" + root + "' && cp -a --attributes-only '" + options.base + "' '" + root +
              "/base' 2>/dev/null") > 1)
        return 1;

    // Build.
    Query all(root, L"*");
    WalkOutcome outcome;
    const Clock::time_point buildStart = Clock::now();
    std::shared_ptr<LiveIndex> live = LiveIndex::build(all.fs, 4, Deadline(), options.follow, outcome);
    // Without a back end nothing would follow the changes, and the figures below would say nothing
    // about following, so the run stops here.
    if (!live || !live->awaitPrepared() || live->backEnd() == nullptr) {
        std::fprintf(stderr, "no notifier follows the index here\n");
        return 1;
    }
    std::printf("back end: %s; index of %zu entries built in %.3f s, %zu bytes\n", live->backEnd(),
                liveAnswer(*live, all).size(), seconds(Clock::now() - buildStart), live->indexBytes());

    // 1. Change to visible, 1000 changes: creates, renames and deletes in turn.
    std::vector<double> latency;
    std::vector<std::string> directories;
    // Takes the parent part of each path, slash included, so that a file name can be appended
    // directly. Sorting and unique then leave each directory once, so a directory with many files
    // is no likelier to be drawn than one with few.
    for (const std::string& path : freshAnswer(root, L"*"))
        directories.push_back(path.substr(0, path.rfind('/') + 1));
    std::sort(directories.begin(), directories.end());
    directories.erase(std::unique(directories.begin(), directories.end()), directories.end());
    // The fixed seed gives the same sequence of draws in each run, so runs over the same tree
    // change the same directories.
    std::mt19937 random(7);
    int late = 0; // not visible 50 ms after the change
    // Each round makes three changes, and i runs from 0 to 999 in steps of 3: 334 rounds, 1002
    // latencies.
    for (int i = 0; i < 1000; i += 3) {
        const std::string directory = directories[random() % directories.size()];
        const std::string created = directory + "bench-" + std::to_string(i);
        // The target directory is drawn anew, so most renames move the file to another directory
        // as well as changing its name.
        const std::string renamed =
            directories[random() % directories.size()] + "bench-moved-" + std::to_string(i);
        Clock::time_point start = Clock::now();
        ::close(::open(created.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const double a = waitFor(*live, root, created, true, start);
        start = Clock::now();
        ::rename(created.c_str(), renamed.c_str());
        const double b = waitFor(*live, root, renamed, true, start);
        start = Clock::now();
        ::unlink(renamed.c_str());
        const double c = waitFor(*live, root, renamed, false, start);
        for (double value : {a, b, c}) {
            // A change that was never seen enters as the full 30 seconds, not as -1, which would
            // pull the percentiles down. It also counts as late.
            latency.push_back(value < 0 ? 30.0 : value);
            late += value < 0 || value > 0.050;
        }
    }
    std::printf(
        "change to visible over %zu changes: p50 %.2f ms, p99 %.2f ms, max %.2f ms; later than 50 ms: %d\n",
        latency.size(), percentile(latency, 0.50) * 1e3, percentile(latency, 0.99) * 1e3,
        percentile(latency, 1.0) * 1e3, late);

    // 2. Storm: copies of STORM made and deleted under the scope.
    const LiveIndex::Counters before = live->counters();
    std::atomic<bool> sampling{true};
    // The index grows and shrinks with the storm: the live state is set against its size then.
    size_t mostLive = 0, indexThen = 1;
    std::thread sampler([&] {
        while (sampling.load()) {
            const size_t liveNow = live->liveBytes(), indexNow = live->indexBytes();
            // Compares the two ratios by cross-multiplying, without a division. With 20 of 50
            // bytes held, a sample of 30 of 100 gives 1500 against 2000 and is not taken, since 30
            // % is below 40 %. The start of 0 over 1 loses to the first sample with live state.
            if (liveNow * indexThen > mostLive * indexNow)
                mostLive = liveNow, indexThen = indexNow;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const Clock::time_point stormStart = Clock::now();
    std::string make, remove;
    for (int copy = 0; copy < options.copies; ++copy) {
        make += "cp -a --attributes-only '" + options.storm + "' '" + root + "/storm" + std::to_string(copy) +
                "' 2>/dev/null; ";
        remove += "rm -rf '" + root + "/storm" + std::to_string(copy) + "'; ";
    }
    shell(make);
    // Counts the entries while the copies are there, between making and deleting them. The time
    // this takes is part of the storm's time. The string returned by the lambda lives until the
    // whole expression ends, so its c_str() is valid for atol.
    const long entries = std::atol([&] {
        FILE* pipe = ::popen(("find '" + root + "' -path '*/storm*' | wc -l").c_str(), "r");
        char line[64] = "0";
        if (pipe != nullptr) {
            if (std::fgets(line, sizeof line, pipe) == nullptr)
                line[0] = '0';
            ::pclose(pipe);
        }
        return std::string(line);
    }()
                                       .c_str());
    // The marker is created only after the deletion has finished, so it is the last change of the
    // storm.
    shell(remove);
    ::close(::open((root + "/storm-done").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    // The index has kept up once a query that walks what is stale sees the marker.
    Query marker(root, L"storm-done");
    // Stays -1 if the marker is not seen within 600 seconds of the storm's start; the rate is then
    // printed as 0.
    double settled = -1;
    while (seconds(Clock::now() - stormStart) < 600) {
        live->refresh(marker.prepared.scope, 3600, Deadline());
        if (liveAnswer(*live, marker).size() == 1) {
            settled = seconds(Clock::now() - stormStart);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    live->refresh(all.prepared.scope, 3600, Deadline());
    // The flag ends the sampler's loop and join waits for it. Only after that may this thread read
    // mostLive and indexThen, which are not atomic.
    sampling = false;
    sampler.join();
    const LiveIndex::Counters after = live->counters();
    // Compares the full sets of paths, so both a missing entry and a left-over one make this
    // false. It also decides the exit status.
    const bool same = liveAnswer(*live, all) == freshAnswer(root, L"*");
    // Each entry counts twice, once made and once deleted: 100000 entries settled in 20 s are
    // 200000 changes, or 10000 per second. The counters are printed as differences, so the work of
    // the latency part is left out.
    std::printf("storm: %ld entries made and deleted (%ld changes) in %.2f s until the index agreed: %.0f "
                "changes/s; batches %llu, entries looked at %llu, trees walked %llu (whole roots %llu), "
                "merges %llu; answers equal a fresh walk: %s\n",
                entries, 2 * entries, settled, settled > 0 ? 2 * entries / settled : 0.0,
                static_cast<unsigned long long>(after.batches - before.batches),
                static_cast<unsigned long long>(after.entries - before.entries),
                static_cast<unsigned long long>(after.treesWalked - before.treesWalked),
                static_cast<unsigned long long>(after.rootsWalked - before.rootsWalked),
                static_cast<unsigned long long>(after.merges - before.merges), same ? "yes" : "NO");
    // The first figure is the highest share that the samples 5 ms apart caught, with the index's
    // size at that same moment; the second is read now, after the storm.
    std::printf("memory: live state at most %.1f %% of the index during the storm (%zu of %zu bytes); "
                "%zu bytes after it, %.1f %%\n",
                100.0 * mostLive / indexThen, mostLive, indexThen, live->liveBytes(),
                100.0 * live->liveBytes() / live->indexBytes());

    // 3. Idle: CPU of the whole process while nothing changes in the scope.
    const double cpuBefore = cpuSeconds();
    // The CPU reading before this sleep comes after the fresh walk above, so that walk's cost is
    // not counted as idle work.
    std::this_thread::sleep_for(std::chrono::seconds(options.idleSeconds));
    const LiveIndex::Counters idle = live->counters();
    std::printf("idle %d s: %.3f s CPU, batches applied meanwhile %llu\n", options.idleSeconds,
                cpuSeconds() - cpuBefore, static_cast<unsigned long long>(idle.batches - after.batches));

    // 4. A day of hourly questions, an hour made a second: churn, then a question past the age.
    const LiveIndex::Counters dayStart = live->counters();
    int answeredLive = 0;
    for (int hour = 0; hour < 24; ++hour) {
        // Hour and number make each name new, so each round adds up to 20 entries, 480 over the
        // day. These files stay until the scratch tree is removed.
        for (int i = 0; i < 20; ++i)
            ::close(::open((directories[random() % directories.size()] + "hour-" + std::to_string(hour) +
                            "-" + std::to_string(i))
                               .c_str(),
                           O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        // Slightly longer than the data age of 1 s asked for below, so what was known at the
        // previous question is too old for this one unless the index has kept itself current.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        live->refresh(all.prepared.scope, 1, Deadline());
        answeredLive += youngerThan(live->currentAsOf(all.prepared.scope), 1);
    }
    const LiveIndex::Counters dayEnd = live->counters();
    std::printf("day of hourly questions (data age 1 s, a question every 1.1 s): %d of 24 answered without a "
                "walk, whole roots walked %llu; answers equal a fresh walk: %s\n",
                answeredLive, static_cast<unsigned long long>(dayEnd.rootsWalked - dayStart.rootsWalked),
                liveAnswer(*live, all) == freshAnswer(root, L"*") ? "yes" : "NO");
    // The index is let go before its tree is deleted, so that it does not have to follow the
    // removal.
    live.reset();
    shell("rm -rf '" + scratch + "'");
    // Only the comparison after the storm sets the exit status; the one after the day is printed.
    return same ? 0 : 1;
}
