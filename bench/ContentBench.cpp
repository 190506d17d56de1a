// One content expression as a host evaluates it, timed and measured: loads the plug-in with
// dlopen, evaluates the expression `runs` times and prints the best time, the peak memory above
// what the process held before the first evaluation, the result's size and its code.
//
//   ContentBench PLUGIN EXPRESSION RUNS NAME=VALUE...
//
// Output, one line: seconds=0.123 peak_kib=1234 result_bytes=5678 entries=9 code=0 check=...
// where check is the scalar result or the last entry (cut to 40 characters), for the caller to
// compare with its own answer before it trusts the times.
#include "plugin/PluginSDK.h"

#include "base/LosslessText.h"

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <sys/resource.h>

namespace {

long peakKib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Measure {
    double seconds = 0;
    long code = 0;
    size_t resultBytes = 0;
    int entries = 0;
    std::wstring check;
};

Measure evaluate(PluginSDK::Plugin& plugin, const std::wstring& name,
                 const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    PluginSDK::Expression* expression = nullptr;
    if (plugin.createExpression(name.c_str(), &expression) != 0 || expression == nullptr) {
        std::fprintf(stderr, "ContentBench: no expression of that name\n");
        std::exit(2);
    }
    for (const auto& [key, value] : properties)
        expression->setProperty(key.c_str(), value.c_str());
    // Timed from the result call until the result is there, as the anchors are timed from the open
    // until their text is there; releasing it comes after.
    Measure measure;
    const auto start = std::chrono::steady_clock::now();
    const auto took = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    if (expression->isVectorResult()) {
        PluginSDK::StringVector result;
        measure.code = expression->getVectorResult(result);
        measure.seconds = took();
        measure.entries = result.size();
        measure.resultBytes = static_cast<size_t>(result.size()) * sizeof(PluginSDK::String);
        for (int i = 0; i < result.size(); ++i)
            measure.resultBytes += static_cast<size_t>(result[i].length()) * sizeof(wchar_t);
        if (result.size() > 0)
            measure.check = std::wstring(result[result.size() - 1].view().substr(0, 40));
    } else {
        PluginSDK::String result;
        measure.code = expression->getScalarResult(result);
        measure.seconds = took();
        measure.resultBytes = static_cast<size_t>(result.length()) * sizeof(wchar_t);
        measure.check = std::wstring(result.view().substr(0, 40));
    }
    plugin.destroyExpression(expression);
    return measure;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: ContentBench PLUGIN EXPRESSION RUNS NAME=VALUE...\n");
        return 2;
    }
    // As the host runs: in the locale's encoding, UTF-8 where the environment names none.
    std::setlocale(LC_ALL, "C.UTF-8");
    void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "ContentBench: %s\n", ::dlerror());
        return 2;
    }
    auto create = reinterpret_cast<PluginCreateFunction>(::dlsym(library, PLUGIN_CREATE_SYMBOL));
    auto destroy = reinterpret_cast<PluginDestroyFunction>(::dlsym(library, PLUGIN_DESTROY_SYMBOL));
    if (create == nullptr || destroy == nullptr) {
        std::fprintf(stderr, "ContentBench: the plug-in lacks its entry points\n");
        return 2;
    }
    const std::wstring name = base::bytesToWide(argv[2]);
    const int runs = std::max(1, std::atoi(argv[3]));
    std::vector<std::pair<std::wstring, std::wstring>> properties;
    for (int i = 4; i < argc; ++i) {
        const std::string pair = argv[i];
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "ContentBench: %s is not NAME=VALUE\n", argv[i]);
            return 2;
        }
        properties.emplace_back(base::bytesToWide(pair.substr(0, equals)),
                                base::bytesToWide(pair.substr(equals + 1)));
    }

    // The host makes the plug-in's section before it loads it.
    PluginSDK::Configuration::create(L"FSScanner");
    PluginSDK::Plugin* plugin = create();
    const long baseline = peakKib();
    double best = 1e30;
    Measure measure;
    long peak = 0;
    for (int run = 0; run < runs; ++run) {
        measure = evaluate(*plugin, name, properties);
        best = std::min(best, measure.seconds);
        if (run == 0)
            peak = peakKib() - baseline;
    }
    plugin->cleanupPlugin();
    destroy(plugin);
    const auto check = base::wideToBytes(measure.check);
    std::printf("seconds=%.4f peak_kib=%ld result_bytes=%zu entries=%d code=%ld check=%s\n", best, peak,
                measure.resultBytes, measure.entries, measure.code, check ? check->c_str() : "?");
    return 0;
}
