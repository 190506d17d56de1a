/*
 * Turns one stat result into the fields a record carries; of the mode only the symbolic-link bit
 * survives, so entries of other types get attribute 0.
 */
#include "provider/RecordMatcher.h"

#include <sys/stat.h>

namespace fsscan {

FsRecordFields recordFields(const FileStatus& status) {
    FsRecordFields fields;
    fields.attr = S_ISLNK(status.mode) ? FS_ATTRIBUTE_LINK : 0;
    fields.size = status.size;
    fields.inode = static_cast<uint32_t>(status.inode);
    fields.createTime = static_cast<int32_t>(status.createTime);
    fields.accessTime = static_cast<int32_t>(status.accessTime);
    fields.modifyTime = static_cast<int32_t>(status.modifyTime);
    return fields;
}

} // namespace fsscan
