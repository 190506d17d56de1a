// The step every provider takes for an entry whose name passed the name test: one stat, the
// filter over the stat'ed record, and the record into the worker's store; or, when the filter
// reads no field, the record with its fields left for later.
#pragma once

#include "fs/FsResultSet.h"
#include "query/CompiledQuery.h"
#include "result/RecordStore.h"
#include "walk/FileStatus.h"

#include <string_view>

namespace fsscan {

// `known` is a stat the caller already has, or null. `name` must be zero-terminated.
// Answers false when the entry is gone, or is a directory by now: no record then, as when a
// reader stats it later.
inline bool matchRecord(const CompiledQuery& query, int directoryFd, std::string_view directory,
                        std::string_view name, const FsRecordFields* known, RecordStore& out) {
    RecordView view{name, directory, {}};
    if (known != nullptr) {
        view.fields = *known;
    } else {
        EntryType type;
        if (!statEntry(directoryFd, name.data(), view.fields, type) || type == EntryType::Directory)
            return false;
    }
    if (!query.filter.accepts(view))
        return true;
    out.add(directory, name, view.fields);
    return true;
}

// For a query whose filter reads no field: the record carries the link bit from `type`, as the
// directory entry gave it, and its other fields are stat'ed when a reader asks for them.
// `directory` lies under root number `root` of the store.
inline void matchUnstated(const CompiledQuery& query, std::string_view directory, uint32_t root,
                          std::string_view name, EntryType type, RecordStore& out) {
    if (query.filter.accepts(RecordView{name, directory, {}}))
        out.addUnstated(directory, root, name, type == EntryType::SymbolicLink ? FS_ATTRIBUTE_LINK : 0);
}

} // namespace fsscan
