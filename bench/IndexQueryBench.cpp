// Queries over an in-memory index of the bench tree: the index search alone (names only, no
// stat) and the whole provider query (mount table, scope, search, a stat per match). Each
// search is first checked against a plain pass over the tree's names.
#include "BenchSupport.h"
#include "base/LosslessText.h"
#include "fs/FsLoader.h"
#include "fs/FsResultSet.h"
#include "index/IndexBuilder.h"
#include "prepared/IndexBuild.h"
#include "prepared/PreparedQuery.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <thread>

namespace {

// Counts matches without keeping their text, so the timed search pays for no string copies. The
// counter is a plain size_t with no lock, so onMatch must not run on two threads at once for the
// same sink.
class Counter : public fsscan::IndexMatchSink {
public:
    bool onMatch(std::string_view, std::string_view, const fsscan::IndexMatchFacts&) override {
        ++count;
        return true;
    }
    size_t count = 0;
};

// hardware_concurrency may return 0 where the number is unknown; the search then still gets one
// thread.
unsigned threads() { return std::max(1u, std::thread::hardware_concurrency()); }

// The pattern goes between the quotes unescaped, so it must hold no quote or backslash of its own:
// *.so becomes [FILENAME]=="*.so".
FsQuery queryFor(const std::wstring& pattern) {
    FsQuery query;
    query.addIncludePath(base::bytesToWide(bench::benchRoot()).c_str(), true);
    query.setQuery((L"[FILENAME]==\"" + pattern + L"\"").c_str());
    return query;
}

// The index and the plain list of names are read one after the other from the same tree. A file
// made or removed between the two can make BM_IndexSearch report a disagreement.
struct Fixture {
    fsscan::PreparedQuery prepared;
    std::shared_ptr<const fsscan::Index> index;
    std::vector<std::string> names;

    Fixture() {
        prepared.prepare(queryFor(L"*"));
        index = fsscan::buildIndex(prepared, threads(), fsscan::Deadline()).index;
        names = bench::namesBelow(bench::benchRoot());
    }
};

// Built on the first call and then shared. The benchmarks call it ahead of their timed loops, so
// the walk of the tree is in no measured time.
Fixture& fixture() {
    static Fixture shared;
    return shared;
}

void BM_IndexSearch(benchmark::State& state, const wchar_t* pattern) {
    Fixture& f = fixture();
    fsscan::PreparedQuery prepared;
    prepared.prepare(queryFor(pattern));
    size_t expected = 0;
    for (const std::string& name : f.names)
        expected += prepared.compiled.names.matches(name);
    // This untimed search must find as many names as the plain pass did; otherwise the benchmark
    // ends with an error and no times.
    Counter check;
    f.index->search(prepared.compiled.names, prepared.scope, fsscan::Deadline(), check, threads());
    if (check.count != expected) {
        state.SkipWithError("the index and the tree disagree");
        return;
    }
    for (auto _ : state) {
        // A new sink for each iteration starts the count at zero, and DoNotOptimize keeps the
        // result in use.
        Counter counter;
        f.index->search(prepared.compiled.names, prepared.scope, fsscan::Deadline(), counter, threads());
        benchmark::DoNotOptimize(counter.count);
    }
    const fsscan::IndexView& view = f.index->view();
    state.counters["entries"] = view.fileCount + view.directoryCount;
    state.counters["matches"] = static_cast<double>(check.count);
    // Items are the files of the index, not the matches: 1000 iterations over 200000 files count
    // as 200 million. The cast comes first so that the product is formed in 64 bits.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * view.fileCount);
}

void BM_IndexBytesPerEntry(benchmark::State& state) {
    const fsscan::IndexView& view = fixture().index->view();
    for (auto _ : state)
        benchmark::DoNotOptimize(view.fileCount);
    const double entries = view.fileCount + view.directoryCount;
    // Sums the fixed-size records and the 32-bit slots, one per bucket and one per file: 128
    // buckets and 90 files add 218 * 4 = 872 bytes. Name bytes are left out here and reported by
    // their own counter.
    const double arrays = view.directoryCount * sizeof(fsscan::IndexDirectory) +
                          view.fileCount * sizeof(fsscan::IndexFile) +
                          (view.bucketCount + view.fileCount) * sizeof(uint32_t);
    state.counters["entries"] = entries;
    state.counters["bytes_per_entry"] = arrays / entries;
    state.counters["name_bytes_per_entry"] = static_cast<double>(view.namesSize) / entries;
}

void BM_ProviderQuery(benchmark::State& state, const wchar_t* pattern) {
    std::unique_ptr<FsProvider> provider(FsLoader::loadFsProvider("provider_cache", nullptr));
    const FsQuery query = queryFor(pattern);
    {
        // One query before the timing, so that the loop measures a provider that has already
        // answered this query once.
        FsResultSet_OnVector warm;
        provider->runQuery(warm.getWriter(), query, 3600, 0);
    }
    for (auto _ : state) {
        // Making and releasing the result set falls inside the timed loop, as part of the cost of
        // a query.
        FsResultSet_OnVector results;
        if (provider->runQuery(results.getWriter(), query, 3600, 0) != FS_QUERY_OK)
            state.SkipWithError("query failed");
        benchmark::DoNotOptimize(results.size());
    }
}

// The figures come from counts and not from time, so one iteration is enough.
BENCHMARK(BM_IndexBytesPerEntry)->Iterations(1);
// The second argument only labels the case in the output; the third is the pattern handed to the
// function.
BENCHMARK_CAPTURE(BM_IndexSearch, literal_hash, L"libc.so.6")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IndexSearch, suffix, L"*.so")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IndexSearch, prefix, L"lib*")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_IndexSearch, general, L"lib*.so.[0-9]")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProviderQuery, literal_hash, L"libc.so.6")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ProviderQuery, suffix, L"*.so")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
