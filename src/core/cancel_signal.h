// A flag one thread raises and another notices at once: its file descriptor
// becomes readable, so a poll() that includes it wakes up.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>

namespace tarnwell {

class CancelSignal {
public:
    CancelSignal() : m_fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~CancelSignal()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CancelSignal(CancelSignal const&) = delete;
    CancelSignal& operator=(CancelSignal const&) = delete;

    void raise()
    {
        if (m_raised.exchange(true) || m_fd < 0)
            return;
        std::uint64_t one = 1;
        (void)!::write(m_fd, &one, sizeof one);
    }
    bool raised() const { return m_raised.load(); }
    // Readable once raised; -1 if no descriptor could be made (then only
    // raised() tells).
    int fd() const { return m_fd; }

private:
    int m_fd;
    std::atomic<bool> m_raised { false };
};

} // namespace tarnwell
