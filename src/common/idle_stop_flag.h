// The one piece of host state that outlives a command: a shared atomic boolean
// set by stop_imap_idle, cleared by start_imap_idle and read by every watcher.
#pragma once

#include <atomic>
#include <memory>

namespace tarnwell {

class IdleStopFlag {
public:
    IdleStopFlag() : m_flag(std::make_shared<std::atomic<bool>>(false)) {}

    void set() const { m_flag->store(true); }
    void clear() const { m_flag->store(false); }
    bool is_set() const { return m_flag->load(); }

private:
    std::shared_ptr<std::atomic<bool>> m_flag;
};

} // namespace tarnwell
