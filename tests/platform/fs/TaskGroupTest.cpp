// Tasks on the scan library's kept threads: each task has a thread of its own while it runs,
// whatever else runs, and a child of fork gets threads of its own.
#include "TaskGroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Lets its callers through once `expected` of them are waiting at once; false when that took
// longer than any machine needs, which only a task left without a thread explains.
class Meeting {
public:
    explicit Meeting(size_t expected) : m_Expected(expected) {}

    bool arrive() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (++m_Arrived == m_Expected)
            m_AllThere.notify_all();
        return m_AllThere.wait_for(lock, std::chrono::seconds(60),
                                   [this] { return m_Arrived >= m_Expected; });
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_AllThere;
    const size_t m_Expected;
    size_t m_Arrived = 0;
};

TEST(TaskGroup, TasksThatStartAndAwaitTasksAllRunAtOnce) {
    constexpr size_t kOuter = 6;
    constexpr size_t kInner = 5;
    // Twice, so that the second round runs on threads kept from the first.
    for (int round = 0; round < 2; ++round) {
        Meeting meeting(kOuter * (kInner + 1));
        std::atomic<size_t> met{0};
        fsscan::TaskGroup outer;
        for (size_t i = 0; i < kOuter; ++i)
            ASSERT_TRUE(outer.start([&] {
                fsscan::TaskGroup inner;
                for (size_t j = 0; j < kInner; ++j)
                    inner.start([&] { met += meeting.arrive(); });
                met += meeting.arrive();
                inner.wait();
            }));
        outer.wait();
        EXPECT_EQ(met.load(), kOuter * (kInner + 1));
    }
}

TEST(TaskGroup, AChildOfForkRunsTasksOnThreadsOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer ends a child that starts threads after fork";
#endif
    // The parent's threads are kept, waiting, when it forks.
    {
        fsscan::TaskGroup group;
        for (int i = 0; i < 4; ++i)
            ASSERT_TRUE(group.start([] {}));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::alarm(60); // a task handed to a thread the child does not have never ends
        Meeting meeting(4);
        std::atomic<int> met{0};
        fsscan::TaskGroup group;
        for (int i = 0; i < 3; ++i)
            group.start([&] { met += meeting.arrive(); });
        met += meeting.arrive();
        group.wait();
        ::_exit(met.load() == 4 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(TaskGroup, ATasksExceptionReachesTheWaiterOnceAndTheThreadsGoOn) {
    fsscan::TaskGroup group;
    std::atomic<int> ran{0};
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(group.start([&ran, i] {
            ++ran;
            if (i % 2 == 1)
                throw std::runtime_error("task " + std::to_string(i));
        }));
    try {
        group.wait();
        ADD_FAILURE() << "the tasks' exception was lost";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(std::string(error.what()) == "task 1" || std::string(error.what()) == "task 3")
            << error.what();
    }
    EXPECT_EQ(ran.load(), 4);
    // Handed on once; the threads that threw take the next tasks.
    group.wait();
    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(group.start([&ran] { ++ran; }));
    group.wait();
    EXPECT_EQ(ran.load(), 12);
}

TEST(TaskGroup, AGroupLeftWhileUnwindingWaitsWithoutThrowing) {
    std::atomic<bool> finished{false};
    try {
        fsscan::TaskGroup group;
        ASSERT_TRUE(group.start([&finished] {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            finished = true;
            throw std::runtime_error("late");
        }));
        throw std::logic_error("the caller's own");
    } catch (const std::logic_error&) {
    }
    EXPECT_TRUE(finished.load());
}

} // namespace
