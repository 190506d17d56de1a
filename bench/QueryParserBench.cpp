// Parsing the query texts that the plug-in sends, and a filter of every kind; then compiled
// filters deciding over records (the time is per record).
#include "query/QueryParser.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace {

// The size range splits what records() makes: sizes run from 0 to 1999999, so about half fall
// within 100 to 999999.
const wchar_t kEveryField[] =
    L"[FILENAME]=={\"*.conf\",\"*.ini\",\"[a-z]*.cfg\"} && (([SIZE]>=100 && [SIZE]<1000000) || "
    L"!([MTIME]<1700000000) || [PATH]==\"/etc/*\" && [INODE]!=0 && [CTIME]>0 && [ATIME]>0)";

void parse(benchmark::State& state, const wchar_t* text) {
    const fsscan::CharacterDecoder decoder = fsscan::CharacterDecoder::utf8();
    {
        // A trial parse before the loop: a text that fails is reported as an error instead of
        // being timed on its failure path.
        fsscan::CompiledQuery query;
        fsscan::ParseError error;
        if (!fsscan::parseQuery(text, decoder, query, error))
            state.SkipWithError("the text does not parse");
    }
    for (auto _ : state) {
        // Each round parses into a fresh query and error, so nothing carries over; making and
        // destroying them is part of the time.
        fsscan::CompiledQuery query;
        fsscan::ParseError error;
        benchmark::DoNotOptimize(fsscan::parseQuery(text, decoder, query, error));
    }
}

BENCHMARK_CAPTURE(parse, name, L"[FILENAME]==\"hosts\"");
BENCHMARK_CAPTURE(parse, all, L"[FILENAME]==\"*\"");
BENCHMARK_CAPTURE(parse, list_and_filter, L"[FILENAME]=={\"a.txt\",\"b.txt\"} && ([SIZE]>100)");
BENCHMARK_CAPTURE(parse, every_field, kEveryField);

// Records whose fields vary enough that each branch of a filter is taken now and then.
std::vector<fsscan::RecordView> records() {
    static const char* const names[] = {"hosts", "a.conf", "b.ini", "x.cfg", "README", "lib.so"};
    static const char* const directories[] = {"/etc/", "/usr/lib/", "/home/user/"};
    std::vector<fsscan::RecordView> all(4096);
    // A fixed start value gives the same records on every run, which keeps times comparable.
    uint64_t state = 0x9e3779b97f4a7c15u;
    for (fsscan::RecordView& record : all) {
        // A linear congruential step, wrapping modulo 2^64. The low bits of such a generator
        // repeat after short periods, so the fields below are drawn from shifted, higher bits.
        state = state * 6364136223846793005u + 1442695040888963407u;
        record.name = names[(state >> 33) % 6];
        record.directory = directories[(state >> 40) % 3];
        record.fields.size = (state >> 20) % 2000000;
        record.fields.inode = static_cast<uint32_t>(state >> 45);
        record.fields.createTime = static_cast<int32_t>(1600000000 + (state >> 38) % 200000000);
        record.fields.accessTime = record.fields.createTime;
        record.fields.modifyTime = record.fields.createTime;
    }
    return all;
}

void accepts(benchmark::State& state, const wchar_t* text) {
    fsscan::CompiledQuery query;
    fsscan::ParseError error;
    // Compiled once ahead of the loop, so only the deciding is timed.
    if (!fsscan::parseQuery(text, fsscan::CharacterDecoder::utf8(), query, error))
        state.SkipWithError("the text does not parse");
    const std::vector<fsscan::RecordView> all = records();
    for (auto _ : state) {
        size_t accepted = 0;
        // Only the filter is asked; the names part of the compiled query is left out of this
        // measurement.
        for (const fsscan::RecordView& record : all)
            accepted += query.filter.accepts(record);
        benchmark::DoNotOptimize(accepted);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * all.size()));
}

// Accepts about 95 % of the records, as 1899999 of the 2000000 possible sizes are above 100000.
BENCHMARK_CAPTURE(accepts, size, L"[FILENAME]==\"*\" && ([SIZE]>100000)");
BENCHMARK_CAPTURE(accepts, path_and_name,
                  L"[FILENAME]==\"*\" && ([PATH]==\"/etc/*\" && [FILENAME]!=\"*.ini\")");
BENCHMARK_CAPTURE(accepts, every_field, kEveryField);

} // namespace

BENCHMARK_MAIN();
