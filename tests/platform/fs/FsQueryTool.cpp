// Runs one scanner query and prints its records as find -printf would with the format of
// scantest::kRecordFormat; exits with the query's code. Tests run it as another user or inside
// a private mount namespace.
//
//   fs_query_tool PROVIDER QUERY [--include P] [--include-flat P] [--exclude P]
//                 [--exclude-flat P] [--exclude-fs TYPE] [--threads N] [--max-age S]
//                 [--cache-directory DIR] [--fields off]
//
// With "--fields off" the records are read without their fields, which are printed as 0.
#include "ScanTestSupport.h"

#include "base/LosslessText.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: fs_query_tool PROVIDER QUERY [options]\n");
        return 64;
    }
    scantest::Scan scan;
    scan.query = base::bytesToWide(argv[2]);
    std::map<std::string, std::string> settings;
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const std::string value = argv[i + 1];
        if (option == "--include" || option == "--include-flat")
            scan.includes.push_back({value, option == "--include"});
        else if (option == "--exclude" || option == "--exclude-flat")
            scan.excludes.push_back({value, option == "--exclude"});
        else if (option == "--exclude-fs")
            scan.excludeFileSystems.push_back(value);
        else if (option == "--threads")
            settings["threads"] = value;
        else if (option == "--cache-directory")
            settings["cacheDirectory"] = value;
        else if (option == "--max-age")
            scan.maxDataAge = std::stoi(value);
        else if (option == "--fields" && value == "off")
            scan.readsFields = false;
        else {
            std::fprintf(stderr, "fs_query_tool: unknown option %s\n", option.c_str());
            return 64;
        }
    }
    scantest::LoadedProvider loaded = scantest::loadProvider(argv[1], settings);
    if (!loaded.provider) {
        std::fprintf(stderr, "fs_query_tool: no provider %s\n", argv[1]);
        return 65;
    }
    const scantest::Answer answer = scantest::run(*loaded.provider, scan);
    for (const scantest::Record& record : answer.records) {
        std::string directory = record.directory;
        if (directory.size() > 1)
            directory.pop_back();
        std::printf("%s\t%s\t%c\t%llu\t%u\t%d", directory.c_str(), record.name.c_str(),
                    record.link ? 'l' : 'f', static_cast<unsigned long long>(record.size), record.inode,
                    record.modifyTime);
        std::fputc('\0', stdout);
    }
    return answer.code;
}
