#include "auth_flow.h"
#include "memory_token_store.h"
#include "sign_in_support.h"
#include "token_endpoint_double.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace tarnwell;
using namespace tarnwell::testing_support;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t now_ms = 1'700'000'000'500;
std::string const verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
std::string const challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct SignInFixture : testing::Test {
    SignInFixture()
    {
        settings.client_id = "tarnwell-test-client.apps.googleusercontent.com";
        settings.client_secret = "tarnwell-test-secret";
        settings.auth_base = "https://accounts.example.test";
        settings.token_base = endpoint.base();
    }

    ScriptedReply answer_exchange(RecordedRequest const& request)
    {
        auto pairs = form_pairs(request.body);
        if (pairs.size() != 6 || pairs[0].first != "code" || pairs[0].second.empty())
            return { 400, R"({"error":"invalid_grant","error_description":"Bad Request"})" };
        if (refuse_codes)
            return { 400, R"({"error":"invalid_grant","error_description":"Malformed auth code."})" };
        if (with_refresh_token)
            return { 200, R"({"access_token":"ya29.signed-in","expires_in":3599,"refresh_token":"1//fresh","token_type":"Bearer"})" };
        return { 200, R"({"access_token":"ya29.signed-in","expires_in":3599,"token_type":"Bearer"})" };
    }

    AuthFlowContext context(std::chrono::milliseconds wait = 15s)
    {
        return AuthFlowContext {
            .flows = flows,
            .events = events,
            .settings = settings,
            .store = store,
            .open_url = [this](std::string const& url) { return opener.open(url); },
            .clock = [] { return now_ms; },
            .callback = { .wait = wait },
        };
    }

    // Starts a flow and answers the redirect address it sent to the browser.
    std::string start(std::chrono::milliseconds wait = 15s)
    {
        auto started = start_auth_flow(context(wait), verifier, challenge);
        EXPECT_FALSE(started.is_error()) << started.error().message;
        auto urls = opener.urls();
        if (urls.empty())
            return {};
        return query_parameter(urls.back(), "redirect_uri").value_or("");
    }

    std::atomic<bool> with_refresh_token { true };
    std::atomic<bool> refuse_codes { false };
    TokenEndpointDouble endpoint { [this](RecordedRequest const& request) { return answer_exchange(request); } };
    Settings settings;
    MemoryTokenStore store;
    RecordingEvents events;
    RecordingOpener opener;
    // Declared last so it ends (and waits for the flows) first.
    SignInFlows flows;
};

TEST_F(SignInFixture, AuthorizationRequestHasItsEightParametersInOrder)
{
    auto redirect = start();
    ASSERT_EQ(opener.urls().size(), 1u);
    auto url = opener.urls()[0];
    auto port = port_of(redirect);
    EXPECT_EQ(url,
        "https://accounts.example.test/o/oauth2/v2/auth?client_id=tarnwell-test-client.apps.googleusercontent.com"
        "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"
            + std::to_string(port)
            + "&response_type=code&scope=https%3A%2F%2Fmail.google.com%2F+openid+email+profile&access_type=offline"
              "&prompt=consent&code_challenge="
            + challenge + "&code_challenge_method=S256");
    EXPECT_EQ(url.find("tarnwell-test-secret"), std::string::npos);
    EXPECT_EQ(url.find(verifier), std::string::npos);
    // End the flow here rather than leave it to the fixture.
    browser_request(port, "/?code=4%2Fdone");
    events.wait_for(1);
}

TEST_F(SignInFixture, FaviconFirstThenRedirectCompletes)
{
    auto redirect = start();
    auto port = port_of(redirect);
    EXPECT_EQ(redirect, "http://127.0.0.1:" + std::to_string(port));

    EXPECT_EQ(browser_request(port, "/favicon.ico"), "");
    auto answer = parse_answer(browser_request(port, "/?code=4%2F0AbcD%2Be&scope=email+openid&authuser=0&prompt=consent"));
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.header_lines,
        (std::vector<std::string> { "Content-Type: text/html; charset=utf-8",
            "Content-Length: " + std::to_string(success_page().size()), "Connection: close" }));
    EXPECT_EQ(answer.body, success_page());

    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].first, "auth-complete");
    EXPECT_EQ(seen[0].second, true);

    auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/token");
    EXPECT_EQ(form_pairs(requests[0].body),
        (Pairs { { "code", "4/0AbcD+e" }, { "client_id", settings.client_id },
            { "client_secret", settings.client_secret }, { "redirect_uri", redirect },
            { "grant_type", "authorization_code" }, { "code_verifier", verifier } }));
    EXPECT_EQ(store.text(), write_token_record({ "ya29.signed-in", "1//fresh", now_ms + 3'599'000 }));
}

TEST_F(SignInFixture, RequestsWithoutCodeAreClosedAndTheFirstCodeWins)
{
    auto port = port_of(start());
    EXPECT_EQ(browser_request(port, "/?error=access_denied"), "");
    EXPECT_EQ(browser_request(port, "/"), "");
    EXPECT_EQ(browser_request(port, "/?codes=1&xcode=2"), "");
    auto answer = parse_answer(browser_request(port, "/callback?state=x&code=first&code=second"));
    EXPECT_EQ(answer.body, success_page());
    ASSERT_EQ(events.wait_for(1).size(), 1u);
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(form_pairs(endpoint.requests()[0].body)[0], (std::pair<std::string, std::string> { "code", "first" }));
}

TEST_F(SignInFixture, EmptyCodeIsSentAndFailsWithTheFailurePage)
{
    auto port = port_of(start());
    auto answer = parse_answer(browser_request(port, "/?code=&scope=email"));
    EXPECT_EQ(answer.status_line, "HTTP/1.1 200 OK");
    EXPECT_EQ(answer.body, failure_page());
    EXPECT_NE(std::find(answer.header_lines.begin(), answer.header_lines.end(),
                  "Content-Length: " + std::to_string(failure_page().size())),
        answer.header_lines.end());
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, false);
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(form_pairs(endpoint.requests()[0].body)[0], (std::pair<std::string, std::string> { "code", "" }));
    EXPECT_FALSE(store.text());
}

TEST_F(SignInFixture, RefusedCodeKeepsAnEarlierRecord)
{
    refuse_codes = true;
    store.put({ "earlier", "r", 1 });
    auto port = port_of(start());
    EXPECT_EQ(parse_answer(browser_request(port, "/?code=4%2Fx")).body, failure_page());
    EXPECT_EQ(events.wait_for(1).at(0).second, false);
    EXPECT_EQ(store.text(), write_token_record({ "earlier", "r", 1 }));
}

TEST_F(SignInFixture, SuccessWithoutRefreshTokenStillSignsIn)
{
    with_refresh_token = false;
    auto port = port_of(start());
    EXPECT_EQ(parse_answer(browser_request(port, "/?code=4%2Fx")).body, success_page());
    EXPECT_EQ(events.wait_for(1).at(0).second, true);
    EXPECT_EQ(store.text(), R"({"access_token":"ya29.signed-in","refresh_token":null,"expires_at":1700003599500})");
}

TEST_F(SignInFixture, ConsentRefusedWaitsOutTheLimit)
{
    auto port = port_of(start(1500ms));
    EXPECT_EQ(browser_request(port, "/?error=access_denied"), "");
    auto seen = events.wait_for(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, false);
    EXPECT_TRUE(endpoint.requests().empty());
    // The listener is gone with the flow.
    EXPECT_EQ(connect_to("127.0.0.1", port), -1);
}

TEST_F(SignInFixture, TwoOverlappingFlowsOnlyTheNewerReports)
{
    auto first = port_of(start(2s));
    auto second = port_of(start(15s));
    ASSERT_NE(first, second);
    EXPECT_EQ(parse_answer(browser_request(second, "/?code=4%2Fsecond")).body, success_page());
    // The earlier flow ended when the newer one started; its 2 s limit passes
    // without a word.
    auto seen = events.wait_for(2, 3s);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, true);
    EXPECT_EQ(endpoint.requests().size(), 1u);
}

TEST_F(SignInFixture, HostileClientsNeitherBreakNorHoldTheFlow)
{
    auto port = port_of(start());
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i)
        idle.push_back(connect_to("127.0.0.1", port));
    std::atomic<bool> stop { false };
    std::thread trickle([&] {
        int fd = connect_to("127.0.0.1", port);
        std::string request = "GET /?code=trickled HTTP/1.1\r\n\r\n";
        for (size_t i = 0; i < request.size() && !stop; ++i) {
            send_all(fd, request.substr(i, 1));
            for (int k = 0; k < 10 && !stop; ++k)
                std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
    });
    std::thread flood([&] {
        int fd = connect_to("127.0.0.1", port);
        std::string chunk(64 * 1024, 'a');
        send_all(fd, "GET /");
        for (int i = 0; i < 160 && !stop; ++i)
            send_all(fd, chunk);
        ::close(fd);
    });
    std::this_thread::sleep_for(300ms);

    auto started = std::chrono::steady_clock::now();
    auto answer = parse_answer(browser_request(port, "/?code=4%2Freal"));
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(answer.body, success_page());
    EXPECT_EQ(events.wait_for(1).at(0).second, true);
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(form_pairs(endpoint.requests()[0].body)[0].second, "4/real");
    std::printf("redirect behind 16 idle, 1 trickling, 1 flooding client answered in %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));

    stop = true;
    trickle.join();
    flood.join();
    for (int fd : idle)
        ::close(fd);
}

TEST_F(SignInFixture, HostileClientsDoNotHoldTheFlowPastItsLimit)
{
    auto started = std::chrono::steady_clock::now();
    auto port = port_of(start(1500ms));
    std::vector<int> idle;
    for (int i = 0; i < 16; ++i)
        idle.push_back(connect_to("127.0.0.1", port));
    std::atomic<bool> stop { false };
    // One byte a second, and a 10 MB request without a code, both still
    // sending when the limit passes.
    std::thread trickle([&] {
        int fd = connect_to("127.0.0.1", port);
        for (int i = 0; i < 30 && !stop; ++i) {
            send_all(fd, "G");
            for (int k = 0; k < 10 && !stop; ++k)
                std::this_thread::sleep_for(100ms);
        }
        ::close(fd);
    });
    std::thread flood([&] {
        int fd = connect_to("127.0.0.1", port);
        std::string chunk(64 * 1024, 'a');
        send_all(fd, "GET /");
        for (int i = 0; i < 160 && !stop; ++i)
            send_all(fd, chunk);
        ::close(fd);
    });
    auto seen = events.wait_for(1, 30s);
    auto took = std::chrono::steady_clock::now() - started;
    stop = true;
    trickle.join();
    flood.join();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, false);
    // Connections are dropped after 30 s of silence; ending well before that
    // shows none of them held the flow.
    EXPECT_LT(took, 15s);
    std::printf("16 silent, 1 trickling, 1 flooding client, 1.5 s limit: auth-complete false after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
    for (int fd : idle)
        ::close(fd);
}

TEST_F(SignInFixture, ListensOnlyOn127001)
{
    auto port = port_of(start());
    EXPECT_EQ(connect_to("127.0.0.2", port), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 address {};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    EXPECT_NE(::connect(v6, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(v6);
    browser_request(port, "/?code=4%2Fdone");
    events.wait_for(1);
}

TEST_F(SignInFixture, NoClientIdFailsBeforeOpeningAnything)
{
    settings.client_id.clear();
    auto started = start_auth_flow(context(), verifier, challenge);
    ASSERT_TRUE(started.is_error());
    EXPECT_EQ(started.error().message, "No OAuth client id is configured (set TARNWELL_CLIENT_ID)");
    EXPECT_TRUE(opener.urls().empty());
}

TEST_F(SignInFixture, OpenerFailureClosesTheListener)
{
    std::string opened;
    auto flow = context();
    flow.open_url = [&](std::string const& url) -> Result<void> {
        opened = url;
        return make_error("no handler for https");
    };
    auto started = start_auth_flow(flow, verifier, challenge);
    ASSERT_TRUE(started.is_error());
    EXPECT_EQ(started.error().message, "no handler for https");
    auto redirect = query_parameter(opened, "redirect_uri");
    ASSERT_TRUE(redirect);
    EXPECT_EQ(connect_to("127.0.0.1", port_of(*redirect)), -1);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(events.events().empty());
}

TEST_F(SignInFixture, UnreachableTokenEndpointAnswersTheFailurePage)
{
    settings.token_base = "http://127.0.0.1:1";
    auto port = port_of(start());
    EXPECT_EQ(parse_answer(browser_request(port, "/?code=4%2Fx")).body, failure_page());
    EXPECT_EQ(events.wait_for(1).at(0).second, false);
}

struct RequestCase {
    char const* name;
    std::string bytes;
    std::optional<std::string> code;
};

class CodeFromRequest : public testing::TestWithParam<RequestCase> { };

TEST_P(CodeFromRequest, ReadsTheFirstLine)
{
    EXPECT_EQ(code_from_request(GetParam().bytes), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Requests, CodeFromRequest,
    testing::Values(RequestCase { "plain", "GET /?code=abc HTTP/1.1\r\nHost: x\r\n\r\n", "abc" },
        RequestCase { "percent_and_plus", "GET /?code=4%2F0A+b%3D HTTP/1.1\r\n", "4/0A b=" },
        RequestCase { "no_line_end", "GET /?code=abc", "abc" },
        RequestCase { "lf_only", "GET /?a=1&code=x\nHost: y", "x" },
        RequestCase { "runs_of_white_space", "GET \t  /?code=x   HTTP/1.1\r\n", "x" },
        RequestCase { "any_path", "GET /oauth/callback?code=x HTTP/1.1\r\n", "x" },
        RequestCase { "code_in_later_line_only", "GET / HTTP/1.1\r\nReferer: /?code=x\r\n", std::nullopt },
        RequestCase { "no_target", "GET\r\n", std::nullopt },
        RequestCase { "empty", "", std::nullopt },
        RequestCase { "fragment_not_query", "GET /#code=x HTTP/1.1\r\n", std::nullopt },
        RequestCase { "empty_value", "GET /?code HTTP/1.1\r\n", "" },
        RequestCase { "invalid_utf8_replaced", "GET /?code=%FFok HTTP/1.1\r\n", "\xEF\xBF\xBDok" },
        RequestCase { "bad_port_target", "GET :99999999/?code=x HTTP/1.1\r\n", std::nullopt },
        RequestCase { "nul_in_code", std::string("GET /?code=4/ab\0cd HTTP/1.1\r\n", 29), std::nullopt },
        RequestCase { "nul_after_target", std::string("GET /?code=abc \0 HTTP/1.1\r\n", 27), std::nullopt },
        RequestCase { "encoded_nul_in_code", "GET /?code=4%2Fab%00cd HTTP/1.1\r\n", std::nullopt },
        RequestCase { "nul_in_a_later_line", std::string("GET /?code=abc HTTP/1.1\r\nX: \0\r\n", 31), "abc" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(AnswerPages, CarryTheirTextsAndLookAndNoScript)
{
    struct Page {
        std::string const& html;
        char const* heading;
        char const* paragraph;
    };
    for (auto const& page : { Page { success_page(), "Signed in", "You can close this tab and return to Tarnwell." },
             Page { failure_page(), "Sign-in failed", "Something went wrong. Please close this tab and try again." } }) {
        EXPECT_NE(page.html.find(std::string("<h1>") + page.heading + "</h1>"), std::string::npos);
        EXPECT_NE(page.html.find(std::string("<p>") + page.paragraph + "</p>"), std::string::npos);
        for (auto const* look : { "#13120a", "#edecec", "#5c5b52", "max-width: 400px", "padding: 48px 24px",
                 "font-size: 20px", "font-size: 13px", "letter-spacing: -0.02em", "line-height: 1.6",
                 "stroke-width=\"1.5\"", "stroke-linecap=\"round\"", "stroke-linejoin=\"round\"" })
            EXPECT_NE(page.html.find(look), std::string::npos) << look;
        for (auto const* banned : { "<script", "src=", "href=", "url(", "tarnwell-test-secret" })
            EXPECT_EQ(page.html.find(banned), std::string::npos) << banned;
        auto answer = http_answer(page.html);
        EXPECT_EQ(parse_answer(answer).body, page.html);
        EXPECT_NE(answer.find("Content-Length: " + std::to_string(page.html.size()) + "\r\n"), std::string::npos);
    }
}

} // namespace

namespace {

TEST(AcceptCallback, DropsSilentConnectionsAndTheOldestPastTheCap)
{
    auto listener = bind_callback_listener();
    ASSERT_FALSE(listener.is_error()) << listener.error().message;
    auto port = listener.value().port;
    CallbackLimits limits { .wait = 20s, .poll = 100ms, .connection_idle = 300ms, .max_pending_connections = 4 };
    auto waiting = std::async(std::launch::async,
        [&] { return accept_callback(std::move(listener.value().socket), limits); });

    // The oldest of five silent connections goes at once, the others after
    // their idle time; each sees the close.
    std::vector<int> silent;
    for (int i = 0; i < 5; ++i) {
        silent.push_back(connect_to("127.0.0.1", port));
        std::this_thread::sleep_for(20ms);
    }
    for (int fd : silent) {
        pollfd entry { fd, POLLIN, 0 };
        EXPECT_EQ(::poll(&entry, 1, 10'000), 1);
        char byte;
        EXPECT_LE(::recv(fd, &byte, 1, 0), 0);
        ::close(fd);
    }

    int fd = connect_to("127.0.0.1", port);
    send_all(fd, "GET /?code=after HTTP/1.1\r\n\r\n");
    auto callback = waiting.get();
    ASSERT_FALSE(callback.is_error()) << callback.error().message;
    EXPECT_EQ(callback.value().code, "after");
    send_http_response(std::move(callback.value().connection), success_page());
    EXPECT_EQ(parse_answer(read_until_closed(fd)).body, success_page());
    ::close(fd);
}

TEST(AcceptCallback, TimesOutWithItsText)
{
    auto listener = bind_callback_listener();
    ASSERT_FALSE(listener.is_error());
    auto callback = accept_callback(std::move(listener.value().socket), { .wait = 300ms });
    ASSERT_TRUE(callback.is_error());
    EXPECT_EQ(callback.error().message, "Auth timeout");
}

// A listener that no longer accepts: the connection is refused.
bool listener_closed_within(uint16_t port, std::chrono::milliseconds limit)
{
    auto until = std::chrono::steady_clock::now() + limit;
    do {
        int fd = connect_to("127.0.0.1", port);
        if (fd < 0)
            return true;
        ::close(fd);
        std::this_thread::sleep_for(10ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

TEST_F(SignInFixture, ANewFlowEndsTheEarlierOneAtOnceWithoutAnEvent)
{
    auto first = port_of(start());
    auto second = port_of(start());
    // Well inside the earlier flow's poll interval.
    EXPECT_TRUE(listener_closed_within(first, 50ms));
    EXPECT_TRUE(events.events().empty());

    EXPECT_EQ(parse_answer(browser_request(second, "/?code=4%2Fnewest")).body, success_page());
    auto seen = events.wait_for(1);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, nlohmann::json>> { { "auth-complete", true } }));
    ASSERT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(form_pairs(endpoint.requests()[0].body)[0].second, "4/newest");
}

TEST_F(SignInFixture, AnAbandonedFlowsTimeoutCannotSignTheUserOut)
{
    // The first flow would time out after 300 ms, long after the second signed in.
    auto first = port_of(start(300ms));
    auto second = port_of(start());
    (void)first;
    EXPECT_EQ(parse_answer(browser_request(second, "/?code=4%2Fok")).body, success_page());
    events.wait_for(1);
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, nlohmann::json>> { { "auth-complete", true } }));
}

TEST_F(SignInFixture, TwelveFlowsInARowTheLastStillRuns)
{
    // More flows than the old blocking pool had threads.
    std::vector<uint16_t> ports;
    for (int i = 0; i < 12; ++i)
        ports.push_back(port_of(start()));
    for (size_t i = 0; i + 1 < ports.size(); ++i)
        EXPECT_TRUE(listener_closed_within(ports[i], 500ms)) << i;
    EXPECT_EQ(parse_answer(browser_request(ports.back(), "/?code=4%2Flast")).body, success_page());
    EXPECT_EQ(events.wait_for(1), (std::vector<std::pair<std::string, nlohmann::json>> { { "auth-complete", true } }));
}

TEST_F(SignInFixture, TheNewestFlowStillTimesOutWithFalse)
{
    (void)start();
    (void)start(200ms);
    EXPECT_EQ(events.wait_for(1, 5s), (std::vector<std::pair<std::string, nlohmann::json>> { { "auth-complete", false } }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(events.events().size(), 1u);
}

} // namespace
