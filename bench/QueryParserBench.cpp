// Parsing the query texts that the plug-in sends, and a filter of every kind.
#include "query/QueryParser.h"

#include <benchmark/benchmark.h>

namespace {

void parse(benchmark::State& state, const wchar_t* text) {
    const fsscan::CharacterDecoder decoder = fsscan::CharacterDecoder::utf8();
    {
        fsscan::CompiledQuery query;
        fsscan::ParseError error;
        if (!fsscan::parseQuery(text, decoder, query, error))
            state.SkipWithError("the text does not parse");
    }
    for (auto _ : state) {
        fsscan::CompiledQuery query;
        fsscan::ParseError error;
        benchmark::DoNotOptimize(fsscan::parseQuery(text, decoder, query, error));
    }
}

BENCHMARK_CAPTURE(parse, name, L"[FILENAME]==\"hosts\"");
BENCHMARK_CAPTURE(parse, all, L"[FILENAME]==\"*\"");
BENCHMARK_CAPTURE(parse, list_and_filter, L"[FILENAME]=={\"a.txt\",\"b.txt\"} && ([SIZE]>100)");
BENCHMARK_CAPTURE(parse, every_field,
                  L"[FILENAME]=={\"*.conf\",\"*.ini\",\"[a-z]*.cfg\"} && (([SIZE]>=100 && [SIZE]<1000000) || "
                  L"!([MTIME]<1700000000) || [PATH]==\"/etc/*\" && [INODE]!=0 && [CTIME]>0 && [ATIME]>0)");

} // namespace

BENCHMARK_MAIN();
