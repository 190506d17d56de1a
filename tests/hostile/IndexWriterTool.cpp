// Runs one query of "provider_remote_cache" over ROOT with its index files in CACHE_DIRECTORY and
// prints the number of records; exits with the query's code. With a data age of 0 it always walks
// and rewrites the index file, which is what a test interrupts. With "writes" it prints as well
// how many index files it wrote.
//
//   index_writer_tool CACHE_DIRECTORY ROOT MAX_DATA_AGE [writes]
#include "ScanTestSupport.h"
#include "support/PluginHost.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    const bool countWrites = argc == 5 && std::string(argv[4]) == "writes";
    if (argc != 4 && !countWrites) {
        std::fprintf(stderr, "usage: index_writer_tool CACHE_DIRECTORY ROOT MAX_DATA_AGE [writes]\n");
        return 64;
    }
    support::TraceCapture trace;
    scantest::LoadedProvider loaded =
        scantest::loadProvider("provider_remote_cache", {{"cacheDirectory", argv[1]}});
    if (!loaded.provider)
        return 65;
    scantest::Scan scan;
    scan.query = scantest::nameQuery(L"*");
    scan.includes.push_back({argv[2], true});
    scan.maxDataAge = std::stoi(argv[3]);
    const scantest::Answer answer = scantest::run(*loaded.provider, scan);
    size_t writes = 0;
    for (const std::wstring& text : trace.texts(6, 3))
        writes += text.rfind(L"Index file written ", 0) == 0 ? 1 : 0;
    if (countWrites)
        std::printf("%zu %zu\n", answer.records.size(), writes);
    else
        std::printf("%zu\n", answer.records.size());
    return answer.code;
}
