#include "sign_in_flows.h"

#include <system_error>

namespace tarnwell {

SignInFlows::~SignInFlows()
{
    std::vector<Running> running;
    {
        std::lock_guard lock(m_mutex);
        ++m_newest; // no flow reports any more
        running.swap(m_running);
    }
    for (auto& entry : running) {
        entry.flow->cancel.raise();
        entry.thread.join();
    }
}

Result<void> SignInFlows::start(std::function<void(Flow const&)> body)
{
    std::lock_guard lock(m_mutex);
    reap_finished();
    for (auto& entry : m_running)
        entry.flow->cancel.raise();
    auto flow = std::make_shared<Flow>();
    flow->number = ++m_newest;
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
        std::thread thread([flow, done, body = std::move(body)] {
            body(*flow);
            done->store(true);
        });
        m_running.push_back({ flow, done, std::move(thread) });
    } catch (std::system_error const& error) {
        return make_error(std::string("Could not start the sign-in: ") + error.what());
    }
    return {};
}

bool SignInFlows::is_newest(Flow const& flow) const
{
    std::lock_guard lock(m_mutex);
    return flow.number == m_newest;
}

void SignInFlows::reap_finished()
{
    std::erase_if(m_running, [](Running& entry) {
        if (!entry.done->load())
            return false;
        entry.thread.join();
        return true;
    });
}

} // namespace tarnwell
