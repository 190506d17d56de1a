// Holds a batch that the notifiers read within a byte budget as it grows: past the budget it is
// coarsened (ChangeBatch::coarsen) to half of it, so a storm of changes costs at most the budget
// whatever its length, and is walked again where it fell rather than lost.
#pragma once

#include "live/ChangeBatch.h"

namespace fsscan {

class BatchBudget {
public:
    BatchBudget(size_t limit, std::vector<std::string> roots) : m_Limit(limit), m_Roots(std::move(roots)) {}

    size_t limit() const { return m_Limit; }
    // What the batch costs as last counted.
    size_t bytes() const { return m_Bytes; }
    // After paths were appended to the lists of `batch` (and nothing else changed in it since
    // the last call): counts them, and coarsens the batch when it passed the budget.
    void keep(ChangeBatch& batch);
    // After anything else changed in the batch.
    void recount(const ChangeBatch& batch);

private:
    const size_t m_Limit;
    const std::vector<std::string> m_Roots;
    size_t m_Counted[3] = {0, 0, 0}; // paths of each list counted so far
    size_t m_Bytes = 0;
};

} // namespace fsscan
