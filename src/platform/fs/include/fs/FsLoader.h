// The scan library: providers that answer file queries by walking the file system or from an
// index of it. Map of the library (src/platform/fs/):
//
//   FsLoader.cpp            names -> providers (provider/)
//   provider/               StandardProvider walks for every query; CacheProvider keeps indexes
//                           in memory; RemoteCacheProvider adds shared index files. PreparedQuery,
//                           SearchVisitor, IndexBuild and IndexAnswer are the steps they share.
//   query/                  query text -> CompiledQuery (QueryParser), globs (GlobPattern), the
//                           name test and the filter; no I/O
//   scope/ScanScope         include/exclude paths and file-system lists -> walk roots and rules
//   mount/                  /proc/self/mountinfo: types, local or network, pseudo file systems
//   walk/                   the parallel walker: directories in, entries out, told to go on or
//                           prune; knows no query
//   index/                  the index: build from a walk, search, save and map a file
//   live/                   keeps an index current after its walk: change notifiers (fanotify,
//                           inotify) read on a thread of their own (ChangeWatcher), and
//                           LiveIndex, which applies their batches to an overlay of the index
//   result/RecordStore      records as bytes behind FsResultSet_OnVector
//
// One query of "provider_standard": runQuery parses the text (QueryCompiler), resolves the scope
// against the mount table, walks with a SearchVisitor that matches each name as its directory is
// read, stats a match only when the filter reads its size, inode or times (RecordMatcher), and
// hands the records to the result set, which stats the others only when a reader asks.
// Diagnostics go to tracer component 6. Scanner configuration keys: see prepared/ScannerSettings.h;
// progress: fs/FsProgress.h.
#pragma once

#include "fs/Export.h"
#include "fs/FsConfig.h"
#include "fs/FsProvider.h"

class FS_API FsLoader {
public:
    // "provider_standard", "provider_cache" or "provider_remote_cache"; null for any other name.
    // The configuration must outlive the provider.
    static FsProvider* loadFsProvider(const char* name, const FsConfig* config);
};
