// One token refresh at a time: a caller that arrives while a refresh runs
// waits for it and gets its answer instead of sending a request of its own.
#pragma once

#include "result.h"

#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwell {

class SharedRefresh {
public:
    using Refresh = std::function<Result<std::string>()>;

    // Runs `refresh` unless one is running already, then waits for that one.
    Result<std::string> run(Refresh const& refresh)
    {
        std::promise<Result<std::string>> promise;
        std::optional<std::shared_future<Result<std::string>>> running;
        {
            std::lock_guard lock(m_mutex);
            if (m_in_flight)
                running = m_in_flight;
            else
                m_in_flight = promise.get_future().share();
        }
        if (running)
            return running->get();
        Result<std::string> answer = make_error("Token refresh failed: the refresh ended without an answer");
        try {
            answer = refresh();
        } catch (...) {
        }
        {
            std::lock_guard lock(m_mutex);
            m_in_flight.reset();
        }
        promise.set_value(answer);
        return answer;
    }

private:
    std::mutex m_mutex;
    std::optional<std::shared_future<Result<std::string>>> m_in_flight;
};

} // namespace tarnwell
