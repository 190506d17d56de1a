#include "FssProvider.h"

#include "ErrorBoundary.h"
#include "FssPluginConstants.h"
#include "PluginTrace.h"

#include "base/TextHelpers.h"
#include "fs/FsLoader.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace FssPlugin {

namespace {

const char* const kSourceFile = "src/plugins/FssPlugin/FssProvider";

} // namespace

// Constructed at library load, before any other code of the plug-in runs; the lock first.
Mutex FssProvider::m_Mutex;
FsGlue fsGlue;
FsProvider* FssProvider::m_FsProvider = nullptr;
std::unique_ptr<FsConfig> FssProvider::m_Config;
int remoteCache = 0;
int CrExecuteQuery = -1;
int CrActualQuery = -1;

void printWithCount(int, const char*) {}

long FssProvider::init(const wchar_t* providerName) {
    auto config = std::make_unique<FsConfig_ORV>();
    std::string name =
        config->getValue(ConfigFsScanner, ConfigFsScannerProvider, ConfigFsScannerProvider_Default);

    Trace trace(tracer(), L"FssProvider::init(const wchar_t *)");
    std::lock_guard<Mutex> lock(m_Mutex);
    // A loaded provider stays, whatever name is asked for now, and the call still answers 0.
    // Switching providers takes a cleanup first.
    if (m_FsProvider != nullptr)
        return 0;

    config->m_Glue = &fsGlue;
    fsGlue.m_Options = 0;
    fsGlue.m_LogMask = 31;

    if (providerName != nullptr && *providerName != L'\0') {
        // A name without a multibyte form keeps the configured one.
        if (char* requested = i_wcstombs(providerName)) {
            name = requested;
            std::free(requested);
        }
    }

    FSS_TRACE(trace, TRACE_PROGRESS) << "Required FS provider ["
                                     << (providerName != nullptr ? providerName : L"") << "]" << FSS_END;

    long result = 0;
    // The loader gets a bare pointer while `config` keeps ownership: a failed load frees the
    // configuration on return, a successful one moves it to m_Config below.
    m_FsProvider = FsLoader::loadFsProvider(name.c_str(), config.get());
    if (m_FsProvider == nullptr) {
        FSS_TRACE(trace, TRACE_ERROR) << "Unable to load file system scannner provider" << FSS_END;
        result = FSS_PLUGIN_ERROR_UNABLE_TO_LOAD_FSS_PROVIDER;
    } else {
        FSS_TRACE(trace, TRACE_PROGRESS) << "File system scanner provider successfully loaded" << FSS_END;
        m_Config = std::move(config);
        // Only these two names get a setGlue call; a provider loaded under another name is kept
        // without one.
        if (name == ProviderStandard) {
            FSS_TRACE(trace, TRACE_PROGRESS) << "Provider standard will be used" << FSS_END;
            m_FsProvider->setGlue(&fsGlue);
        } else if (name == ProviderRemoteCache) {
            FSS_TRACE(trace, TRACE_PROGRESS) << "Provider remote_cache will be used" << FSS_END;
            remoteCache = 1;
            fsGlue.m_RemoteCache = 1;
            m_FsProvider->setGlue(&fsGlue);
        }
    }
    return result;
}

long FssProvider::cleanup() {
    Trace trace(tracer(), L"FssProvider::cleanup()");
    {
        std::lock_guard<Mutex> lock(m_Mutex);
        if (m_FsProvider != nullptr) {
            FSS_TRACE(trace, TRACE_PROGRESS) << "Cleaning-up file system scanner provider" << FSS_END;
            // The provider goes before m_Config, because it was loaded with a pointer to that
            // object.
            delete m_FsProvider;
            m_FsProvider = nullptr;
            m_Config.reset();
        }
    }
    // Reached with the lock already released, and also when there was no provider to delete.
    printWithCount(CrExecuteQuery, "FSSPlugin[executeQuery]");
    printWithCount(CrActualQuery, "FSSPlugin[actualQuery]");
    return 0;
}

long FssProvider::executeQuery(const FsQuery& query, int maxDataAge, int maxQueryTime,
                               FsResultSetReader*& reader) {
    Trace trace(tracer(), L"FssProvider::executeQuery()");
    std::lock_guard<Mutex> lock(m_Mutex);
    if (m_FsProvider == nullptr) {
        FSS_TRACE(trace, TRACE_ERROR) << "File system scanner not inited" << FSS_END;
        return FSS_PLUGIN_ERROR_FSS_PROVIDER_NOT_INITED;
    }

    reader = nullptr;
    // Every provider's query passes here: what it throws (memory, most often) is a failed query,
    // and what it wrote goes with the result set.
    const long code = answerFailures(
        L"FssProvider::executeQuery()", FS_QUERY_FAILED,
        [&]() -> long {
            FsResultSet_OnVector resultSet;
            FsResultSetWriter* fsResultSetWriter = resultSet.getWriter();
            FSS_ASSERT(fsResultSetWriter != 0, kSourceFile);

            FSS_TRACE(trace, TRACE_PROGRESS) << "Executing fs query " << query.getQuery() << FSS_END;

            const int answer = m_FsProvider->runQuery(fsResultSetWriter, query, maxDataAge, maxQueryTime);
            if (answer == FS_QUERY_OK) {
                FsResultSetReader* fsResultSetReader = resultSet.getReader();
                FSS_ASSERT(fsResultSetReader != 0, kSourceFile);
                reader = fsResultSetReader;
            }
            return answer;
        },
        []() noexcept {});
    if (code == FS_QUERY_OK)
        return 0;
    if (code == FS_QUERY_TIMED_OUT) {
        FSS_TRACE(trace, TRACE_ERROR) << "fs query timed-out" << FSS_END;
        return FSS_PLUGIN_ERROR_FSS_QUERY_TIMEDOUT;
    }
    FSS_TRACE(trace, TRACE_ERROR) << "fs query failed" << FSS_END;
    return FSS_PLUGIN_ERROR_UNABLE_TO_EXECUTE_FSS_QUERY;
}

} // namespace FssPlugin
