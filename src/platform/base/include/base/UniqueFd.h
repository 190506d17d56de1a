// Owns one file descriptor and closes it on every way out.
#pragma once

#include <unistd.h>
#include <utility>

namespace base {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : m_Fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_Fd(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return m_Fd; }
    explicit operator bool() const noexcept { return m_Fd >= 0; }

    // Hands the descriptor to the caller, who closes it.
    int release() noexcept { return std::exchange(m_Fd, -1); }

    void reset(int fd = -1) noexcept {
        if (m_Fd >= 0)
            ::close(m_Fd);
        m_Fd = fd;
    }

private:
    int m_Fd = -1;
};

} // namespace base
