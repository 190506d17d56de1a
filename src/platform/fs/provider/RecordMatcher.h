// The step every provider takes for an entry whose name passed the name test: one stat, the
// filter over the stat'ed record, and the record into the worker's store.
#pragma once

#include "fs/FsResultSet.h"
#include "query/CompiledQuery.h"
#include "result/RecordStore.h"
#include "walk/FileStatus.h"

#include <string_view>

namespace fsscan {

FsRecordFields recordFields(const FileStatus& status);

// `known` is a stat the caller already has, or null. `name` must be zero-terminated.
// Answers false when the entry is gone.
inline bool matchRecord(const CompiledQuery& query, int directoryFd, std::string_view directory,
                        std::string_view name, const FileStatus* known, RecordStore& out) {
    FileStatus status;
    if (known == nullptr) {
        if (!statEntry(directoryFd, name.data(), status))
            return false;
        known = &status;
    }
    if (!query.filter.empty()) {
        RecordView view;
        view.name = name;
        view.directory = directory;
        view.size = known->size;
        view.inode = static_cast<uint32_t>(known->inode);
        view.createTime = known->createTime;
        view.accessTime = known->accessTime;
        view.modifyTime = known->modifyTime;
        if (!query.filter.accepts(view))
            return true;
    }
    out.add(directory, name, recordFields(*known));
    return true;
}

} // namespace fsscan
