/*
 * A non-copyable std::mutex whose lock and unlock let std::lock_guard hold it; it is not
 * recursive.
 */
#pragma once

#include "base/Export.h"

#include <mutex>

class BASE_API Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { m_Mutex.lock(); }
    void unlock() { m_Mutex.unlock(); }

private:
    std::mutex m_Mutex;
};
