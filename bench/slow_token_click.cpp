// Benchmark: a link click while the token endpoint is slow. Six
// get_access_token calls wait on an endpoint that answers after 30 s (the
// stored token is stale), then the page's link rule sends open_url; prints
// how long each kind of call took to answer, measured at the command table.
// Run through bench/slow-token-click (inside the test rig, whose test browser
// stands in for the default handler).
#include "account_commands.h"
#include "command_registry.h"
#include "memory_token_store.h"
#include "token_endpoint_double.h"
#include "url_opener.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

using namespace tarnwell;
using namespace tarnwell::testing_support;
using Clock = std::chrono::steady_clock;

namespace {

class NoEvents final : public EventSink {
public:
    void emit(std::string_view, nlohmann::json) override { }
};

double milliseconds_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv)
{
    int delay_ms = argc > 1 ? std::atoi(argv[1]) : 30'000;
    setenv("TARNWELL_TEST_BROWSER_ACTION", "record", 1);
    TokenEndpointDouble endpoint([delay_ms](RecordedRequest const&) {
        return ScriptedReply { 200, R"({"access_token":"ya29.late","expires_in":3599})", false,
            std::chrono::milliseconds(delay_ms) };
    });
    Settings settings;
    settings.client_id = "bench-client";
    settings.client_secret = "bench-secret";
    settings.token_base = endpoint.base();
    MemoryTokenStore store;
    store.put({ "ya29.stale", "1//refresh", 0 });
    NoEvents events;
    Runtime runtime;
    CommandTable table(runtime);
    AppContext context { runtime, events, settings };
    register_shell_commands(table, context);
    register_account_commands(table, context,
        AccountServices { .store = store, .open_url = [](std::string const&) { return Result<void>(); } });

    auto start = Clock::now();
    std::vector<std::future<double>> tokens;
    for (int i = 0; i < 6; ++i) {
        auto answered = std::make_shared<std::promise<double>>();
        tokens.push_back(answered->get_future());
        table.dispatch("get_access_token", nlohmann::json::object(),
            Responder([answered, start](bool, nlohmann::json) { answered->set_value(milliseconds_since(start)); }));
    }
    // The click comes while every token call waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    auto click_once = [&](int n) {
        auto clicked = Clock::now();
        std::promise<std::pair<bool, double>> opened;
        table.dispatch("open_url", { { "url", "https://example.com/bench-link-" + std::to_string(n) } },
            Responder([&](bool ok, nlohmann::json) { opened.set_value({ ok, milliseconds_since(clicked) }); }));
        return opened.get_future().get();
    };
    // The first click also pays GIO's first look at the installed handlers.
    auto first = click_once(1);
    auto click = click_once(2);

    double last_token = 0;
    for (auto& token : tokens)
        last_token = std::max(last_token, token.get());
    std::printf("token endpoint answering after %.1f s, 6 get_access_token calls waiting:\n", delay_ms / 1000.0);
    std::printf("  open_url answered in %.1f ms, the first click of the process in %.1f ms (%s; target 50 ms)\n",
        click.second, first.second, click.first && first.first ? "ok" : "failed");
    std::printf("  get_access_token answered after %.1f s; token endpoint requests: %zu\n", last_token / 1000.0,
        endpoint.requests().size());
    return click.first && first.first ? 0 : 1;
}
