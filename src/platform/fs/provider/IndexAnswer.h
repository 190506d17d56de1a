// Answers a query from an index: the index names the candidates, each is stat'ed where it
// lies now (one that is gone is dropped) and goes through the filter. Many candidates are
// stat'ed on several threads.
#pragma once

#include "index/Index.h"
#include "provider/PreparedQuery.h"
#include "result/RecordStore.h"

#include <vector>

namespace fsscan {

// False when the deadline passed. Otherwise `out` holds the records, store after store, in
// the index's order.
bool answerFromIndex(const Index& index, const PreparedQuery& query, const Deadline& deadline,
                     unsigned threads, std::vector<RecordStore>& out);

} // namespace fsscan
