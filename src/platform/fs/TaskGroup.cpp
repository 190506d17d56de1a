#include "TaskGroup.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <memory>
#include <pthread.h>
#include <thread>
#include <vector>

namespace fsscan {

namespace {

// How long a thread waits for its next task: a host that asks again within it starts none.
constexpr std::chrono::seconds kIdleLifetime{10};

// The process's threads waiting for a task. Each waits on a slot of its own, and a task goes to
// one slot, so no task is left queued behind a thread that is busy. A slot has its own lock: a
// woken thread starts its task without waiting for the pool's lock, which the caller handing out
// the next tasks holds again and again; and no thread is started under the pool's lock, since
// starting one takes tens of microseconds.
class ThreadPool {
public:
    static ThreadPool& instance() {
        // Never destroyed: a thread still ending at exit may hold it. The threads themselves are
        // stopped and joined at exit, or when the library is unloaded, by the guard below.
        static ThreadPool* const pool = [] {
            auto* made = new ThreadPool;
            ::pthread_atfork(&ThreadPool::beforeFork, &ThreadPool::afterForkInParent,
                             &ThreadPool::afterForkInChild);
            return made;
        }();
        return *pool;
    }

    bool run(std::function<void()> task) {
        Slot* slot = nullptr;
        {
            const std::lock_guard<std::mutex> lock(m_Mutex);
            reapEnded();
            if (!m_Waiting.empty() && !m_Stopping) {
                slot = m_Waiting.back();
                m_Waiting.pop_back();
            } else {
                // Room first: a started thread whose handle could not be kept would end the process.
                m_Threads.reserve(m_Threads.size() + m_Starting + 1);
                ++m_Starting;
            }
        }
        if (slot != nullptr) {
            // Notified under the slot's lock: the slot lives on its thread's stack, and the
            // thread, once it sees the task, may run it, find the pool stopping and end.
            const std::lock_guard<std::mutex> lock(slot->mutex);
            slot->task = std::move(task);
            slot->wake.notify_one();
            return true;
        }
        // No thread (std::system_error), or no memory for its handle: the caller runs the task.
        std::unique_ptr<std::thread> thread;
        try {
            thread = std::make_unique<std::thread>(&ThreadPool::serve, this, std::move(task));
        } catch (const std::exception&) {
        }
        const bool started = thread != nullptr;
        const std::lock_guard<std::mutex> lock(m_Mutex);
        if (started)
            m_Threads.push_back(std::move(thread));
        if (--m_Starting == 0)
            m_Started.notify_all();
        return started;
    }

    // Lets every thread end and joins them; later tasks still get a thread each, which ends
    // with its task.
    void stop() {
        std::vector<std::unique_ptr<std::thread>> threads;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Stopping = true;
            m_Started.wait(lock, [this] { return m_Starting == 0; });
            for (Slot* slot : m_Waiting) {
                const std::lock_guard<std::mutex> slotLock(slot->mutex);
                slot->stopping = true;
                slot->wake.notify_one();
            }
            m_Waiting.clear();
            threads.swap(m_Threads);
        }
        for (const auto& thread : threads)
            if (thread->joinable() && thread->get_id() != std::this_thread::get_id())
                thread->join();
            else if (thread->joinable())
                thread->detach();
    }

private:
    struct Slot {
        std::mutex mutex;
        std::condition_variable wake;
        std::function<void()> task;
        bool stopping = false;
    };

    // The thread's entry: nothing may leave it, or the process ends. TaskGroup hands a task's
    // exception to its waiter before it gets here; this is the last guard.
    void serve(std::function<void()> first) noexcept {
        runGuarded(first);
        first = nullptr;
        Slot slot;
        for (;;) {
            {
                const std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Stopping)
                    break;
                m_Waiting.push_back(&slot);
            }
            std::function<void()> task = awaitTask(slot);
            if (!task)
                break;
            runGuarded(task);
        }
        const std::lock_guard<std::mutex> lock(m_Mutex);
        m_Ended.push_back(std::this_thread::get_id());
    }

    static void runGuarded(std::function<void()>& task) noexcept {
        try {
            task();
        } catch (...) {
        }
    }

    // The slot's next task; empty when the thread is to end: it waited its idle lifetime, or
    // the pool stops.
    std::function<void()> awaitTask(Slot& slot) {
        auto given = [&slot] { return slot.task || slot.stopping; };
        std::unique_lock<std::mutex> slotLock(slot.mutex);
        if (!slot.wake.wait_for(slotLock, kIdleLifetime, given)) {
            slotLock.unlock();
            {
                const std::lock_guard<std::mutex> lock(m_Mutex);
                auto it = std::find(m_Waiting.begin(), m_Waiting.end(), &slot);
                if (it != m_Waiting.end()) {
                    m_Waiting.erase(it);
                    return nullptr;
                }
            }
            // A caller took the slot as the wait ran out: its task is on the way.
            slotLock.lock();
            slot.wake.wait(slotLock, given);
        }
        std::function<void()> task = std::move(slot.task);
        slot.task = nullptr;
        return task;
    }

    // Joins the threads that have ended since; called with the mutex held. An ended thread has
    // only its return left, so the join is short.
    void reapEnded() {
        for (const std::thread::id ended : m_Ended) {
            auto it = std::find_if(m_Threads.begin(), m_Threads.end(),
                                   [ended](const auto& thread) { return thread->get_id() == ended; });
            if (it == m_Threads.end())
                continue;
            (*it)->join();
            m_Threads.erase(it);
        }
        m_Ended.clear();
    }

    // A child of fork has none of the threads: it forgets them, and the slots they waited on,
    // without touching them.
    static void beforeFork() { instance().m_Mutex.lock(); }
    static void afterForkInParent() { instance().m_Mutex.unlock(); }
    static void afterForkInChild() {
        ThreadPool& pool = instance();
        for (auto& thread : pool.m_Threads)
            static_cast<void>(thread.release());
        pool.m_Threads.clear();
        pool.m_Waiting.clear();
        pool.m_Ended.clear();
        pool.m_Starting = 0;
        pool.m_Mutex.unlock();
    }

    std::mutex m_Mutex;
    std::vector<std::unique_ptr<std::thread>> m_Threads; // started and not yet joined
    std::vector<Slot*> m_Waiting;                        // of threads waiting for a task
    std::vector<std::thread::id> m_Ended;                // threads past their last task
    size_t m_Starting = 0;                               // threads being started outside the lock
    std::condition_variable m_Started;                   // m_Starting came down to 0
    bool m_Stopping = false;
};

// Runs at exit and when the library is unloaded: no thread may be left running its code.
struct StopAtUnload {
    ~StopAtUnload() { ThreadPool::instance().stop(); }
} g_StopAtUnload;

} // namespace

bool TaskGroup::start(std::function<void()> task) {
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        ++m_Running;
    }
    // What the task holds is released before the group hears of its end, while the caller's
    // frame is still there.
    const bool started = ThreadPool::instance().run([this, task = std::move(task)]() mutable {
        std::exception_ptr failure;
        try {
            task();
        } catch (...) {
            failure = std::current_exception();
        }
        task = nullptr;
        finished(std::move(failure));
    });
    if (!started)
        finished(nullptr);
    return started;
}

void TaskGroup::wait() {
    awaitTasks();
    std::exception_ptr failure;
    {
        const std::lock_guard<std::mutex> lock(m_Mutex);
        failure.swap(m_Failure);
    }
    if (failure)
        std::rethrow_exception(failure);
}

void TaskGroup::awaitTasks() {
    std::unique_lock<std::mutex> lock(m_Mutex);
    m_Done.wait(lock, [this] { return m_Running == 0; });
}

void TaskGroup::finished(std::exception_ptr failure) {
    const std::lock_guard<std::mutex> lock(m_Mutex);
    if (failure && !m_Failure)
        m_Failure = std::move(failure);
    if (--m_Running == 0)
        m_Done.notify_all();
}

} // namespace fsscan
