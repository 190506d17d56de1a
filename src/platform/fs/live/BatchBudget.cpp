/*
 * Counts only the paths added since the last call, so keeping a long batch within its limit stays
 * cheap.
 */
#include "live/BatchBudget.h"

namespace fsscan {

void BatchBudget::keep(ChangeBatch& batch) {
    const std::vector<std::string>* lists[] = {&batch.entries, &batch.staleTrees, &batch.unwatchedTrees};
    for (size_t i = 0; i < 3; ++i)
        for (; m_Counted[i] < lists[i]->size(); ++m_Counted[i])
            m_Bytes += kPathItemBytes + (*lists[i])[m_Counted[i]].size();
    if (m_Bytes <= m_Limit)
        return;
    // Half the limit leaves room to grow; otherwise the next few paths would coarsen the batch
    // again.
    batch.coarsen(m_Limit / 2, m_Roots);
    recount(batch);
}

void BatchBudget::recount(const ChangeBatch& batch) {
    m_Counted[0] = batch.entries.size();
    m_Counted[1] = batch.staleTrees.size();
    m_Counted[2] = batch.unwatchedTrees.size();
    m_Bytes = batch.bytes();
}

} // namespace fsscan
