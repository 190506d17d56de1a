// The fields of one file record as the compiled query reads them: bytes and numbers, no
// allocation.
#pragma once

#include <cstdint>
#include <string_view>

namespace fsscan {

struct RecordView {
    std::string_view name;
    std::string_view directory; // ends with "/"
    uint64_t size = 0;
    uint32_t inode = 0;
    int64_t createTime = 0;
    int64_t accessTime = 0;
    int64_t modifyTime = 0;
};

} // namespace fsscan
