// Runs one query of "provider_remote_cache" over ROOT with its index files in CACHE_DIRECTORY and
// prints the number of records; exits with the query's code. With a data age of 0 it always walks
// and rewrites the index file, which is what a test interrupts.
//
//   index_writer_tool CACHE_DIRECTORY ROOT MAX_DATA_AGE
#include "ScanTestSupport.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: index_writer_tool CACHE_DIRECTORY ROOT MAX_DATA_AGE\n");
        return 64;
    }
    scantest::LoadedProvider loaded =
        scantest::loadProvider("provider_remote_cache", {{"cacheDirectory", argv[1]}});
    if (!loaded.provider)
        return 65;
    scantest::Scan scan;
    scan.query = scantest::nameQuery(L"*");
    scan.includes.push_back({argv[2], true});
    scan.maxDataAge = std::stoi(argv[3]);
    const scantest::Answer answer = scantest::run(*loaded.provider, scan);
    std::printf("%zu\n", answer.records.size());
    return answer.code;
}
