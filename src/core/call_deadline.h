// A GCancellable that cancels itself when a time limit passes, for the
// secret store's D-Bus calls: a hung keyring daemon then costs the caller
// the limit, not GDBus's own 25 s per call or more.
#pragma once

#include "glib_ptr.h"

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>

namespace tarnwell {

class CallDeadline {
public:
    explicit CallDeadline(std::chrono::milliseconds limit)
        : m_cancellable(g_cancellable_new())
        , m_timer([this, limit](std::stop_token stop) { wait_then_cancel(stop, limit); })
    {
    }
    // Stops the timer; the cancellable is dropped after it.
    ~CallDeadline() { m_timer = {}; }

    CallDeadline(CallDeadline const&) = delete;
    CallDeadline& operator=(CallDeadline const&) = delete;

    GCancellable* cancellable() const { return m_cancellable.get(); }
    bool expired() const { return m_expired.load(); }

private:
    void wait_then_cancel(std::stop_token stop, std::chrono::milliseconds limit)
    {
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        wake.wait_for(lock, stop, limit, [] { return false; });
        if (stop.stop_requested())
            return;
        m_expired = true;
        g_cancellable_cancel(m_cancellable.get());
    }

    GObjectPtr<GCancellable> m_cancellable;
    std::atomic<bool> m_expired { false };
    std::jthread m_timer;
};

} // namespace tarnwell
