// The in-memory result set's reader: its records in the writer's order, the link selection,
// the first of each directory, the fields stat'ed in windows, the full paths joined ahead.
#pragma once

#include "result/RecordStore.h"

#include <memory>

namespace fsscan {

// The caller deletes the reader, which shares `parts` and so outlives the result set.
FsResultSetReader* newStoreReader(std::shared_ptr<const AnswerParts> parts);

} // namespace fsscan
