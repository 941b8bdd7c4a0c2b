#include "first_inbox_commands.h"

#include <utility>

namespace tarnwell {

void FirstInboxPrefetch::start(Runtime& runtime, TokenStore& store, Fetch fetch)
{
    auto promise = std::make_shared<std::promise<Result<FirstInbox>>>();
    {
        std::lock_guard lock(m_mutex);
        if (std::exchange(m_started, true))
            return;
        m_store = &store;
        m_generation = store.sign_out_generation();
        m_fetched = promise->get_future();
    }
    runtime.spawn_blocking([promise, fetch = std::move(fetch)] { promise->set_value(fetch()); });
}

Result<nlohmann::json> FirstInboxPrefetch::take()
{
    std::future<Result<FirstInbox>> fetched;
    {
        std::lock_guard lock(m_mutex);
        if (m_taken)
            return make_error("the first page was taken already");
        if (!m_fetched.valid())
            return make_error("the first page was not fetched");
        m_taken = true;
        fetched = std::move(m_fetched);
    }
    auto result = fetched.get();
    if (result.is_error())
        return make_error(result.error().message);
    // Rows of an account signed out of since are not shown to the next one.
    if (m_store->sign_out_generation() != m_generation)
        return make_error("signed out since the first page was fetched");
    return first_inbox_json(result.value());
}

std::function<void()> register_first_inbox_commands(CommandTable& table, AppContext& context, FirstInboxServices services)
{
    auto prefetch = std::make_shared<FirstInboxPrefetch>();
    table.add("take_first_inbox", CommandMode::Async,
        [prefetch](CommandArgs const&, Responder responder) { responder.answer(prefetch->take()); });
    return [prefetch, &runtime = context.runtime, &store = services.store, base = context.settings.gmail_base,
               token = services.access_token, limits = services.http] {
        prefetch->start(runtime, store, [base, token, limits]() -> Result<FirstInbox> {
            auto access_token = TRY(token());
            return fetch_first_inbox(base, access_token, limits);
        });
    };
}

} // namespace tarnwell
