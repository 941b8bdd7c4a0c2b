// One watcher's stop request. Copies share it: the command that started the
// watcher keeps one to stop it, the watcher thread reads another. Setting it
// also shuts down the socket the watcher has attached, so a wait in IDLE or
// for an answer ends at once, and wakes a watcher that is pausing. The desktop's
// network reports reach the watcher the same way: a change shuts the socket
// down and ends a pause, so the watcher reconnects on the network it has now.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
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

    // The network came, went or moved (a suspend and resume, another Wi-Fi):
    // whatever the connection rode on may be gone, so it is shut down and a
    // pause ends. Reports are counted so a watcher can tell a failure this
    // caused from one of its own.
    void network_changed(bool available) const
    {
        std::lock_guard lock(m_state->mutex);
        m_state->network_available = available;
        ++m_state->network_changes;
        for (int fd : m_state->sockets)
            ::shutdown(fd, SHUT_RDWR);
        m_state->changed.notify_all();
    }
    bool network_available() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->network_available;
    }
    uint64_t network_changes() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->network_changes;
    }

    enum class Woken {
        TimedOut,
        Stopped,
        NetworkChanged,
    };
    // Sleeps for `duration`, until the flag is set, or until a network report
    // later than the `seen` count.
    Woken wait_for(std::chrono::milliseconds duration, uint64_t seen) const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, duration, [&] { return m_state->set || m_state->network_changes != seen; });
        if (m_state->set)
            return Woken::Stopped;
        return m_state->network_changes != seen ? Woken::NetworkChanged : Woken::TimedOut;
    }

    // Sleeps for `duration`, until the flag is set, or until the network is
    // there; a report that came before the call counts too.
    Woken wait_for_network(std::chrono::milliseconds duration) const
    {
        std::unique_lock lock(m_state->mutex);
        m_state->changed.wait_for(lock, duration, [&] { return m_state->set || m_state->network_available; });
        if (m_state->set)
            return Woken::Stopped;
        return m_state->network_available ? Woken::NetworkChanged : Woken::TimedOut;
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
        // Until a report says otherwise, the network is there to try.
        bool network_available { true };
        uint64_t network_changes { 0 };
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
