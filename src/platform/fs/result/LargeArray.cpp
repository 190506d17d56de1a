#include "result/LargeArray.h"

#include <atomic>

namespace fsscan {

namespace {

std::atomic<bool>& released() {
    static std::atomic<bool> before{false};
    return before;
}

} // namespace

bool AnswerHistory::releasedBefore() { return released().load(std::memory_order_relaxed); }

void AnswerHistory::noteReleased() { released().store(true, std::memory_order_relaxed); }

} // namespace fsscan
