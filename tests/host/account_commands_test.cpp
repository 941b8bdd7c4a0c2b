#include "account_commands.h"
#include "memory_token_store.h"
#include "sign_in_support.h"
#include "token_endpoint_double.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tarnwell;
using namespace tarnwell::testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

struct AccountCommands : testing::Test {
    AccountCommands()
    {
        settings.client_id = "tarnwell-test-client.apps.googleusercontent.com";
        settings.client_secret = "tarnwell-test-secret";
        settings.auth_base = "https://accounts.example.test";
        settings.token_base = endpoint.base();
        register_account_commands(table, context,
            AccountServices {
                .store = store,
                .open_url = [this](std::string const& url) { return opener.open(url); },
                .callback = { .wait = 15s },
            });
    }

    struct Call {
        std::future<std::pair<bool, json>> answer;
        bool answered_during_dispatch;
        std::shared_ptr<std::thread::id> answered_on;
    };

    // Waits for the answer and tells whether it came from another thread
    // than the one that sent the call.
    static bool answered_off_the_calling_thread(Call& call)
    {
        if (call.answer.wait_for(30s) != std::future_status::ready)
            return false;
        return *call.answered_on != std::this_thread::get_id();
    }

    Call send(std::string const& name, json args = json::object())
    {
        auto promise = std::make_shared<std::promise<std::pair<bool, json>>>();
        auto answered = std::make_shared<std::atomic<bool>>(false);
        auto answered_on = std::make_shared<std::thread::id>();
        Call call { promise->get_future(), false, answered_on };
        table.dispatch(name, std::move(args), Responder([promise, answered, answered_on](bool ok, json value) {
            *answered_on = std::this_thread::get_id();
            answered->store(true);
            promise->set_value({ ok, std::move(value) });
        }));
        call.answered_during_dispatch = answered->load();
        return call;
    }

    std::pair<bool, json> call(std::string const& name, json args = json::object())
    {
        auto pending = send(name, std::move(args));
        if (pending.answer.wait_for(30s) != std::future_status::ready)
            return { false, "no answer" };
        return pending.answer.get();
    }

    TokenEndpointDouble endpoint { [](RecordedRequest const&) {
        return ScriptedReply { 200, R"({"access_token":"ya29.cmd","expires_in":3599,"refresh_token":"1//cmd"})" };
    } };
    Settings settings;
    MemoryTokenStore store;
    RecordingEvents events;
    RecordingOpener opener;
    Runtime runtime;
    AppContext context { runtime, events, settings };
    CommandTable table { runtime };
};

TEST_F(AccountCommands, SignedOutAnswers)
{
    EXPECT_EQ(call("is_authenticated"), (std::pair<bool, json> { true, false }));
    EXPECT_EQ(call("get_access_token"), (std::pair<bool, json> { false, "Not authenticated" }));
    EXPECT_EQ(call("logout"), (std::pair<bool, json> { true, nullptr }));
    EXPECT_EQ(call("get_client_id"), (std::pair<bool, json> { true, settings.client_id }));
}

TEST_F(AccountCommands, ClientIdAnswersAtOnceTheOthersAsTasks)
{
    EXPECT_TRUE(send("get_client_id").answered_during_dispatch);
    // Sign-out talks to the keyring, which may hang: never on the main thread.
    auto logout = send("logout");
    EXPECT_TRUE(answered_off_the_calling_thread(logout));
    // An asynchronous command answers from a worker; waiting for it shows it ran.
    for (auto const* name : { "logout", "is_authenticated", "get_access_token" }) {
        auto pending = send(name);
        EXPECT_EQ(pending.answer.wait_for(30s), std::future_status::ready) << name;
    }
}

TEST_F(AccountCommands, ArgumentsAreRequiredAndTyped)
{
    auto missing = call("start_auth_flow", { { "codeChallenge", "c" } });
    EXPECT_FALSE(missing.first);
    EXPECT_NE(missing.second.get<std::string>().find("codeVerifier"), std::string::npos) << missing.second;
    EXPECT_TRUE(opener.urls().empty());
    auto typed = call("exchange_code", { { "code", "c" }, { "codeVerifier", 7 }, { "redirectUri", "r" } });
    EXPECT_FALSE(typed.first);
    EXPECT_NE(typed.second.get<std::string>().find("codeVerifier"), std::string::npos) << typed.second;
    EXPECT_TRUE(endpoint.requests().empty());
}

TEST_F(AccountCommands, SignInThroughTheBridgeThenTokens)
{
    auto started = call("start_auth_flow", { { "codeVerifier", "v" }, { "codeChallenge", "c" } });
    ASSERT_EQ(started, (std::pair<bool, json> { true, nullptr }));
    ASSERT_EQ(opener.urls().size(), 1u);
    auto redirect = query_parameter(opener.urls()[0], "redirect_uri").value_or("");
    EXPECT_EQ(parse_answer(browser_request(port_of(redirect), "/?code=4%2Fx")).body, success_page());
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<std::string, json> { "auth-complete", true }));

    EXPECT_EQ(call("get_access_token"), (std::pair<bool, json> { true, "ya29.cmd" }));
    EXPECT_EQ(call("is_authenticated"), (std::pair<bool, json> { true, true }));
    EXPECT_EQ(call("logout"), (std::pair<bool, json> { true, nullptr }));
    EXPECT_EQ(call("is_authenticated"), (std::pair<bool, json> { true, false }));
}

TEST_F(AccountCommands, ExchangeCodeStoresTheRecord)
{
    EXPECT_EQ(call("exchange_code", { { "code", "4/x" }, { "codeVerifier", "v" }, { "redirectUri", "http://127.0.0.1:9" } }),
        (std::pair<bool, json> { true, nullptr }));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(form_pairs(endpoint.requests()[0].body)[3],
        (std::pair<std::string, std::string> { "redirect_uri", "http://127.0.0.1:9" }));
    EXPECT_EQ(call("get_access_token"), (std::pair<bool, json> { true, "ya29.cmd" }));
}

// A token the stored expiry still calls fresh, e.g. one revoked at Google.
TokenData fresh_record(std::string access_token)
{
    return { std::move(access_token), "1//stored", system_time_ms() + 3'600'000 };
}

TEST_F(AccountCommands, ForcedRefreshReplacesATokenThatStillLooksFresh)
{
    store.put(fresh_record("ya29.revoked"));
    EXPECT_EQ(call("get_access_token"), (std::pair<bool, json> { true, "ya29.revoked" }));
    EXPECT_TRUE(endpoint.requests().empty());

    EXPECT_EQ(call("refresh_access_token"), (std::pair<bool, json> { true, "ya29.cmd" }));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(form_pairs(endpoint.requests()[0].body)[2], (std::pair<std::string, std::string> { "refresh_token", "1//stored" }));
    EXPECT_EQ(call("get_access_token"), (std::pair<bool, json> { true, "ya29.cmd" }));
    // The stored refresh token stays, as with every refresh.
    EXPECT_EQ(read_token_record(*store.text()).value().refresh_token, "1//stored");
}

TEST_F(AccountCommands, ForcedRefreshNamingTheRefusedToken)
{
    store.put(fresh_record("ya29.revoked"));
    EXPECT_EQ(call("refresh_access_token", { { "rejectedToken", "ya29.revoked" } }),
        (std::pair<bool, json> { true, "ya29.cmd" }));
    EXPECT_EQ(endpoint.requests().size(), 1u);
    // A second refused call with the same old token finds it replaced already.
    EXPECT_EQ(call("refresh_access_token", { { "rejectedToken", "ya29.revoked" } }),
        (std::pair<bool, json> { true, "ya29.cmd" }));
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

TEST_F(AccountCommands, ForcedRefreshChecksItsArgumentAndTheRecord)
{
    EXPECT_EQ(call("refresh_access_token", { { "rejectedToken", 5 } }),
        (std::pair<bool, json> { false,
            "invalid args `rejectedToken` for command `refresh_access_token`: expected a string, got number" }));
    EXPECT_EQ(call("refresh_access_token"), (std::pair<bool, json> { false, "Not authenticated" }));
    store.put({ "ya29.old", std::nullopt, system_time_ms() + 3'600'000 });
    EXPECT_EQ(call("refresh_access_token"), (std::pair<bool, json> { false, "No refresh token available" }));
    EXPECT_TRUE(endpoint.requests().empty());
    auto refresh = send("refresh_access_token");
    EXPECT_TRUE(answered_off_the_calling_thread(refresh));
}

} // namespace
