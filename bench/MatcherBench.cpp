// The compiled glob against fnmatch over every name of the bench tree. Each pattern is first
// checked to select the same names as fnmatch; the time is per name.
#include "BenchSupport.h"
#include "query/GlobPattern.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>

namespace {

// The tree is listed once, on the first call; later calls return the same vector, so both matchers
// are run over the same names in the same order.
const std::vector<std::string>& names() {
    static const std::vector<std::string> all = bench::namesBelow(bench::benchRoot());
    return all;
}

const char* const kPatterns[] = {"libc.so.6", "*.so", "lib*", "*conf*", "*.[ch]", "lib*.so.[0-9]", "?????"};

// Widens the pattern char by char, which is enough because kPatterns holds plain ASCII. A byte
// above 0x7F would be sign-extended where char is signed.
fsscan::GlobPattern compiled(const char* pattern) {
    const std::string text(pattern);
    return fsscan::GlobPattern(std::wstring(text.begin(), text.end()),
                               fsscan::CharacterDecoder::singleByte());
}

// Compares the totals of both matchers over names() and ends the whole program when they differ,
// so no time is reported for a pattern on which the counts disagree.
void checkAgreement(const char* pattern) {
    const fsscan::GlobPattern glob = compiled(pattern);
    size_t ours = 0;
    size_t theirs = 0;
    for (const std::string& name : names()) {
        ours += glob.matches(name);
        // fnmatch returns 0 for a match, and == binds tighter than +=, so each match adds 1.
        theirs += ::fnmatch(pattern, name.c_str(), 0) == 0;
    }
    if (ours != theirs) {
        std::fprintf(stderr, "pattern %s: %zu matches, fnmatch %zu\n", pattern, ours, theirs);
        std::exit(1);
    }
}

void BM_GlobPattern(benchmark::State& state, const char* pattern) {
    // Runs ahead of the timed loop, so neither the check nor the first listing of the names
    // counts.
    checkAgreement(pattern);
    const fsscan::GlobPattern glob = compiled(pattern);
    for (auto _ : state) {
        size_t matches = 0;
        for (const std::string& name : names())
            matches += glob.matches(name);
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names().size()));
}

void BM_Fnmatch(benchmark::State& state, const char* pattern) {
    for (auto _ : state) {
        size_t matches = 0;
        for (const std::string& name : names())
            matches += ::fnmatch(pattern, name.c_str(), 0) == 0;
        benchmark::DoNotOptimize(matches);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * names().size()));
}

int registerAll() {
    for (const char* pattern : kPatterns) {
        benchmark::RegisterBenchmark((std::string("GlobPattern/") + pattern).c_str(), BM_GlobPattern, pattern)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((std::string("fnmatch/") + pattern).c_str(), BM_Fnmatch, pattern)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

// The initializer registers the benchmarks before main runs; BENCHMARK_MAIN would otherwise find
// none of them.
const int registered = registerAll();

} // namespace

BENCHMARK_MAIN();
