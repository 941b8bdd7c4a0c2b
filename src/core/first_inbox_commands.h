// take_first_inbox: the Inbox's first page, fetched by the host as the process
// starts (see first_inbox.h), handed to the page once. A later call, a call
// after a sign-out, and a fetch that failed or was never started (signed out)
// are rejected with a reason; the page then asks the service itself.
#pragma once

#include "app_context.h"
#include "commands.h"
#include "first_inbox.h"
#include "token_store.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>

namespace tarnwell {

class FirstInboxPrefetch {
public:
    using Fetch = std::function<Result<FirstInbox>()>;

    // Runs `fetch` on the runtime's blocking pool; `store` tells later whether
    // a sign-out happened since. Only the first call starts anything.
    void start(Runtime&, TokenStore& store, Fetch fetch);
    // The fetched page once, waiting for the fetch when it is still under way.
    Result<nlohmann::json> take();

private:
    std::mutex m_mutex;
    bool m_started { false };
    bool m_taken { false };
    TokenStore* m_store { nullptr };
    uint64_t m_generation { 0 };
    std::future<Result<FirstInbox>> m_fetched;
};

struct FirstInboxServices {
    TokenStore& store;
    // The access token for the fetch (the provider's: from memory, refreshed when stale).
    std::function<Result<std::string>()> access_token;
    HttpLimits http { .connect = std::chrono::seconds(5), .total = std::chrono::seconds(10), .max_body_bytes = 16u << 20 };
};

// Registers take_first_inbox and answers the operation that starts the fetch
// from the configured Gmail base (once; later calls do nothing). A process that
// only hands its launch to the running one never starts it.
std::function<void()> register_first_inbox_commands(CommandTable&, AppContext&, FirstInboxServices);

} // namespace tarnwell
