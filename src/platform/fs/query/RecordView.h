// One file record as the compiled query reads it: its texts as bytes and its fields, no
// allocation.
#pragma once

#include "fs/FsFileInfo.h"

#include <string_view>

namespace fsscan {

struct RecordView {
    std::string_view name;
    std::string_view directory; // ends with "/"
    FsRecordFields fields;
};

} // namespace fsscan
