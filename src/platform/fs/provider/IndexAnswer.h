// Answers a query from an index: the index names the candidates, each is stat'ed where it
// lies now (one that is gone is dropped) and goes through the filter.
#pragma once

#include "index/Index.h"
#include "provider/PreparedQuery.h"
#include "result/RecordStore.h"

namespace fsscan {

// False when the deadline passed; `out` then holds part of the answer.
bool answerFromIndex(const Index& index, const PreparedQuery& query, const Deadline& deadline, RecordStore& out);

} // namespace fsscan
