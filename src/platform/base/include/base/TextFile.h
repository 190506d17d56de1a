// Opening a file to read its text, without waiting and without taking anything from anyone.
#pragma once

#include "base/Export.h"
#include "base/UniqueFd.h"

#include <cstdint>
#include <optional>

namespace base {

struct TextFile {
    UniqueFd descriptor;
    // The byte length found by seeking to the end; none for a file that generates its text on
    // reading (/proc), which cannot seek there.
    std::optional<uint64_t> length;
};

// Opens `path` (links followed) for reading, O_NONBLOCK and O_CLOEXEC, when it holds a text at
// rest. Refused, with errno: a directory (EISDIR); anything else that is not a regular file
// (EINVAL), checked before the open too, so that no device or FIFO is ever opened; and, among
// regular files, a stream whose end cannot be sought (ESPIPE), a queue that measures a length
// yet is not ready both ways as every stored text is, such as the kernel log (EINVAL), and a
// generated text that is not ready for reading now (EAGAIN). Reading such files would wait or
// take data from whoever collects them.
BASE_API std::optional<TextFile> openTextFile(const char* path);

} // namespace base
