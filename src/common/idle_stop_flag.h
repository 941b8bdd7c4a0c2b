// One watcher's stop request. Copies share it: the command that started the
// watcher keeps one to stop it, the watcher thread reads another. Setting it
// also shuts down the socket the watcher has attached, so a wait in IDLE or
// for an answer ends at once, and wakes a watcher that is pausing.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace tarnwell {

class IdleStopFlag {
public:
    IdleStopFlag() : m_state(std::make_shared<State>()) {}

    void set() const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->set = true;
        for (int fd : m_state->sockets)
            ::shutdown(fd, SHUT_RDWR);
        m_state->changed.notify_all();
    }
    bool is_set() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->set;
    }

    // Sleeps for `duration` or until the flag is set; true when it is set.
    bool wait_for(std::chrono::milliseconds duration) const
    {
        std::unique_lock lock(m_state->mutex);
        return m_state->changed.wait_for(lock, duration, [&] { return m_state->set; });
    }

    // A socket a set() shuts down, until detached. Detach before closing
    // it, so a set() can never reach a descriptor that was reused.
    void attach_socket(int fd) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->sockets.push_back(fd);
        if (m_state->set)
            ::shutdown(fd, SHUT_RDWR);
    }
    void detach_socket(int fd) const
    {
        std::lock_guard lock(m_state->mutex);
        std::erase(m_state->sockets, fd);
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool set { false };
        std::vector<int> sockets;
    };
    std::shared_ptr<State> m_state;
};

// Attaches a socket to the flag for a scope.
class AttachedSocket {
public:
    AttachedSocket(IdleStopFlag const& flag, int fd) : m_flag(flag), m_fd(fd) { m_flag.attach_socket(fd); }
    ~AttachedSocket() { m_flag.detach_socket(m_fd); }
    AttachedSocket(AttachedSocket const&) = delete;
    AttachedSocket& operator=(AttachedSocket const&) = delete;

private:
    IdleStopFlag const& m_flag;
    int m_fd;
};

} // namespace tarnwell
