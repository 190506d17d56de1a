// Tasks on threads that outlive them. Starting a thread costs tens of microseconds, more than a
// small task itself, and a query fans out several times (walk, answer, texts); so a thread whose
// task is done waits a while for the next one, in any query of the process, before it ends.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>

namespace fsscan {

// The tasks started through one group, waited for together. Every task has a thread of its own
// while it runs, so a task may wait for another one, or start and wait for a group of its own.
class TaskGroup {
public:
    TaskGroup() = default;
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;
    // Waits, and drops the exception of a task that wait() did not hand on: a destructor that
    // runs while the caller unwinds from its own must not throw a second one.
    ~TaskGroup() { awaitTasks(); }

    // Runs `task` on a thread waiting for work, or on a new one. False, and nothing runs, when
    // the system gives no thread.
    bool start(std::function<void()> task);
    // Returns when every task started here has returned; then throws the first exception that a
    // task threw since the last wait, on the waiting thread, where the caller can answer it.
    void wait();

private:
    void awaitTasks();
    void finished(std::exception_ptr failure);

    std::mutex m_Mutex;
    std::condition_variable m_Done;
    size_t m_Running = 0;
    std::exception_ptr m_Failure;
};

} // namespace fsscan
