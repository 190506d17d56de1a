// The plug-in's boundary towards its host: every result operation that the host calls runs its
// work inside answerFailures, so that no exception reaches the host (most often memory that ran
// out, for a text or a list too large). The host gets the code of the operation's own failure
// and one level-1 message that says why.
#pragma once

#include <exception>
#include <new>

namespace FssPlugin {

// The level-1 message of a failure that `work` did not answer itself; `cause` is null for an
// exception of unknown kind.
void traceFailure(const wchar_t* operation, bool outOfMemory, const char* cause) noexcept;

// The code that `work` answers, or `failureCode` after an exception, with the message in the
// trace scope `operation`, once `discard` has taken back what the work left of an answer half
// made. `discard` must not throw.
template <typename Work, typename Discard>
long answerFailures(const wchar_t* operation, long failureCode, Work&& work, Discard&& discard) noexcept {
    try {
        return work();
    } catch (const std::bad_alloc&) {
        traceFailure(operation, true, nullptr);
    } catch (const std::exception& error) {
        traceFailure(operation, false, error.what());
    } catch (...) {
        traceFailure(operation, false, nullptr);
    }
    discard();
    return failureCode;
}

} // namespace FssPlugin
