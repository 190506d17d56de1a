// The scan library: providers that answer file queries by walking the file system or from an
// index of it. Map of the library (src/platform/fs/), each folder using only those below it:
//
//   include/fs/             the public contract: FsLoader, FsProvider, FsQuery with its
//                           FsAnswerShape, FsResultSet (writer, reader, in-memory result set),
//                           FsFileInfo, FsThreadPool, FsConfig, FsGlue, FsProgress, DriveType,
//                           Export
//   FsLoader.cpp            names -> providers (provider/)
//   FsProvider, FsQuery, FsFileInfo, FsConfig, FsResultSet (the writer and the in-memory result
//   set), FsThreadPool      the public classes
//   TaskGroup               threads that wait between tasks, shared by every query (FsThreadPool)
//   ParallelSlices.h        work cut into slices over threads; ScanTrace.h the tracer
//   provider/               StandardProvider walks for every query; CacheProvider keeps indexes
//                           in memory; RemoteCacheProvider adds shared index files in a
//                           CacheDirectory. SearchVisitor (the walk of one query), RecordMatcher
//                           (one match) and IndexAnswer (a query from an index) are their steps.
//   live/                   keeps an index current after its walk: change notifiers (fanotify,
//                           inotify: FanotifyNotifier, InotifyNotifier behind ChangeNotifier) read
//                           on a thread of their own (ChangeWatcher) in ChangeBatches within a
//                           BatchBudget, and LiveIndex applies them to its LiveState, an overlay
//                           of the index
//   prepared/               what providers and live indexes share: PreparedQuery (text compiled
//                           by QueryCompiler, scope, deadline), ScannerSettings, ProgressReporter,
//                           IndexBuild (a query's scope walked into an index)
//   index/                  the index: Index, IndexBuilder (from a walk), IndexKey (what it was
//                           built for), IndexLayout, IndexFile, PackedNames, MappedFile (files),
//                           ChunkedArray
//   result/                 behind FsResultSet_OnVector: RecordStore (records as bytes),
//                           StoreReader (the reader applying the answer's shape), PathJoiner (full
//                           paths joined and repeats marked on threads), LargeArray (huge pages)
//   scope/ScanScope         include/exclude paths and file-system lists -> walk roots and rules
//   walk/                   the parallel Walker: directories in, entries out, told to go on or
//                           prune through a WalkVisitor; knows no query. DirectoryStream,
//                           FileStatus, DirectoryStamp, DirectoryIdentities, OpenDirectories,
//                           DescriptorBudget, SearchPermission, ShortLock, Deadline, BootClock
//   query/                  query text -> CompiledQuery (QueryParser), globs (GlobPattern,
//                           CharacterDecoder), the NameTest and the Filter over a RecordView; no I/O
//   mount/                  /proc/self/mountinfo: MountTable (types, local or network, pseudo
//                           file systems), MountTableCache, MountNamespace
//
// One query of "provider_standard": runQuery parses the text (QueryCompiler), resolves the scope
// against the mount table, hands the answer's shape to the writer, walks with a SearchVisitor that
// matches each name as its directory is read, stats a match only when the filter or the shape
// reads its size, inode or times (RecordMatcher), and hands the records to the result set, whose
// reader joins the texts the shape reads and stats the others only when asked.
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
