// Answers a query from an index: the index names the candidates, and each is reported as the
// entry is now. A directory whose stamp is the same as when the index read it still holds the
// entries the index knows, so its candidates are taken as they are, their other fields stat'ed
// when a reader asks; the candidates of any other directory are stat'ed where they lie now, and
// one that is gone or is now a directory is dropped. Directories are reached from the index's
// roots without following a link. Many candidates are handled on several threads.
#pragma once

#include "index/Index.h"
#include "prepared/PreparedQuery.h"
#include "result/RecordStore.h"

#include <functional>
#include <vector>

namespace fsscan {

enum class IndexAnswer {
    Answered, // `out` holds the records, store after store, in the index's order
    TimedOut, // `out` is empty
    // For a query whose filter reads no field, which a walk answers without a stat: the
    // candidates to stat are so many (a quarter of the files the index holds, or more) that
    // their stats would cost more than walking the scope again. `out` is empty.
    WalkIsCheaper,
};

enum class IndexTrust {
    Stamped, // each candidate's directory is checked against its stamp
    Current, // the index follows the file system and holds what is there now
};

// Names the candidates of the query to the sink, as Index::search does; false when the deadline
// passed.
using CandidateSearch = std::function<bool(IndexMatchSink&)>;

// `indexRoots` are the roots of the index that `search` looks into, `indexFiles` the number of
// files it holds.
IndexAnswer answerFromIndex(const std::vector<ScanRoot>& indexRoots, size_t indexFiles,
                            const CandidateSearch& search, IndexTrust trust, const PreparedQuery& query,
                            const Deadline& deadline, unsigned threads, std::vector<RecordStore>& out);

} // namespace fsscan
