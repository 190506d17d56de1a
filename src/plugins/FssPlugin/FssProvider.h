#pragma once

#include "base/Mutex.h"
#include "fs/FsConfig.h"
#include "fs/FsGlue.h"
#include "fs/FsProvider.h"
#include "fs/FsQuery.h"
#include "fs/FsResultSet.h"

#include <memory>

namespace FssPlugin {

// The one scanner provider of the process. Every query runs under m_Mutex, one after the other.
class FssProvider {
public:
    FssProvider() = delete;

    // Loads the provider named by `providerName`, or by the scanner configuration when it is
    // null or empty. 0, or FSS_PLUGIN_ERROR_UNABLE_TO_LOAD_FSS_PROVIDER.
    static long init(const wchar_t* providerName);
    static long cleanup();
    // 0 with `reader` set (the caller deletes it), or a negative code without a reader.
    static long executeQuery(const FsQuery& query, int maxDataAge, int maxQueryTime,
                             FsResultSetReader*& reader);

    static FsProvider* m_FsProvider;
    static Mutex m_Mutex;

private:
    // The configuration the provider was loaded with; it lives exactly as long as the provider.
    static std::unique_ptr<FsConfig> m_Config;
};

extern FsGlue fsGlue;
// Set when the remote-cache provider is set up.
extern int remoteCache;
// Statistics counter identifiers.
extern int CrExecuteQuery;
extern int CrActualQuery;

// Statistics hook.
void printWithCount(int counter, const char* label);

} // namespace FssPlugin
