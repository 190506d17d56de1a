// The in-memory result set's reader: its records in the writer's order, the answer's shape
// applied (the link selection, the texts joined ahead, their repeats left out), the fields
// stat'ed in windows.
#pragma once

#include "result/RecordStore.h"

#include <memory>
#include <optional>

namespace fsscan {

// The caller deletes the reader, which shares `parts` and so outlives the result set. Without a
// `shape` (no provider handed one on) it applies nothing.
FsResultSetReader* newStoreReader(std::shared_ptr<const AnswerParts> parts,
                                  const std::optional<FsAnswerShape>& shape);

} // namespace fsscan
