#pragma once

#include "cancel_signal.h"
#include "result.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarnwell {

// The sign-in flows of one program: only the newest may wait for its
// redirect and report `auth-complete`. Each waiting flow has a thread of its
// own rather than a pool thread, and starting a flow ends the earlier ones
// at once. Destroying it ends every flow and waits for their threads.
class SignInFlows {
public:
    struct Flow {
        std::uint64_t number;
        CancelSignal cancel;
    };

    SignInFlows() = default;
    ~SignInFlows();
    SignInFlows(SignInFlows const&) = delete;
    SignInFlows& operator=(SignInFlows const&) = delete;

    // Ends every earlier flow and runs `body` on a new thread with the new
    // flow. Fails only when no thread can be started.
    Result<void> start(std::function<void(Flow const&)> body);
    bool is_newest(Flow const&) const;

private:
    struct Running {
        std::shared_ptr<Flow> flow;
        std::shared_ptr<std::atomic<bool>> done;
        std::thread thread;
    };
    // Called with the lock held: joins the threads whose flows have ended.
    void reap_finished();

    mutable std::mutex m_mutex;
    std::uint64_t m_newest { 0 };
    std::vector<Running> m_running;
};

} // namespace tarnwell
