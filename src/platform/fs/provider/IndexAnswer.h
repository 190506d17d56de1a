// Answers a query from an index: the index names the candidates, each is stat'ed where it
// lies now and goes through the filter. Its directory is reached from the index's root without
// following a link, and a candidate that is gone or is now a directory is dropped, so the answer
// holds what a walk would find now of the entries the index knows. Many candidates are stat'ed
// on several threads.
#pragma once

#include "index/Index.h"
#include "provider/PreparedQuery.h"
#include "result/RecordStore.h"

#include <functional>
#include <vector>

namespace fsscan {

enum class IndexAnswer {
    Answered, // `out` holds the records, store after store, in the index's order
    TimedOut, // `out` is empty
    // The candidates are so many (a quarter of the files the index holds, or more) that their
    // stats would cost more than walking the scope again; nothing was stat'ed, `out` is empty.
    WalkIsCheaper,
};

// Names the candidates of the query to the sink, as Index::search does; false when the deadline
// passed.
using CandidateSearch = std::function<bool(IndexMatchSink&)>;

// `indexRoots` are the roots of the index that `search` looks into, `indexFiles` the number of
// files it holds.
IndexAnswer answerFromIndex(const std::vector<ScanRoot>& indexRoots, size_t indexFiles,
                            const CandidateSearch& search, const PreparedQuery& query,
                            const Deadline& deadline, unsigned threads, std::vector<RecordStore>& out);

} // namespace fsscan
