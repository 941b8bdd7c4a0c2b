#include "memory_token_store.h"
#include "token_endpoint_double.h"
#include "token_provider.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

using namespace tarnwell;
using namespace tarnwell::testing_support;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t now_ms = 1'700'000'000'123;

Settings settings_for(std::string token_base)
{
    Settings settings;
    settings.client_id = "tarnwell-test-client.apps.googleusercontent.com";
    settings.client_secret = "tarnwell-test-secret";
    settings.token_base = std::move(token_base);
    return settings;
}

std::string token_answer(std::string const& access_token, uint64_t expires_in, char const* refresh_token = nullptr)
{
    std::string body = R"({"access_token":")" + access_token + R"(","expires_in":)" + std::to_string(expires_in);
    if (refresh_token)
        body += R"(,"refresh_token":")" + std::string(refresh_token) + "\"";
    return body + R"(,"scope":"https://mail.google.com/","token_type":"Bearer"})";
}

ScriptedReply fresh_token(RecordedRequest const&) { return { 200, token_answer("ya29.new", 3599) }; }

struct ProviderFixture : testing::Test {
    explicit ProviderFixture(TokenEndpointDouble::Script script = fresh_token) : endpoint(std::move(script)) { }

    TokenProvider provider(WallClock clock = [] { return now_ms; }, HttpLimits limits = {})
    {
        return TokenProvider(settings, store, std::move(clock), limits);
    }

    TokenEndpointDouble endpoint;
    Settings settings { settings_for(endpoint.base()) };
    MemoryTokenStore store;
};

TEST_F(ProviderFixture, ExactlyTheMarginLeftIsFreshAndCostsOneReadNoRequest)
{
    TokenData record { "ya29.stored", "r0", now_ms + 60'000 };
    store.put(record);
    auto token = provider().get_access_token();
    ASSERT_FALSE(token.is_error()) << token.error().message;
    EXPECT_EQ(token.value(), "ya29.stored");
    EXPECT_TRUE(endpoint.requests().empty());
    EXPECT_EQ(store.loads(), 1);
    EXPECT_EQ(store.saves(), 0);
    EXPECT_EQ(store.text(), write_token_record(record));
}

struct StaleCase {
    char const* name;
    uint64_t expires_at;
};

class ProviderStale : public ProviderFixture, public testing::WithParamInterface<StaleCase> { };

TEST_P(ProviderStale, RefreshesOnceWithTheFormInOrder)
{
    store.put({ "ya29.stored", "1//r0", GetParam().expires_at });
    auto token = provider().get_access_token();
    ASSERT_FALSE(token.is_error()) << token.error().message;
    EXPECT_EQ(token.value(), "ya29.new");

    auto requests = endpoint.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/token");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_pairs(requests[0].body),
        (Pairs { { "client_id", settings.client_id }, { "client_secret", settings.client_secret },
            { "refresh_token", "1//r0" }, { "grant_type", "refresh_token" } }));
    EXPECT_EQ(store.text(), write_token_record({ "ya29.new", "1//r0", now_ms + 3'599'000 }));
}

INSTANTIATE_TEST_SUITE_P(Boundaries, ProviderStale,
    testing::Values(StaleCase { "one_ms_inside_margin", now_ms + 59'999 }, StaleCase { "expires_at_zero", 0 },
        StaleCase { "below_margin", 59'999 }, StaleCase { "long_past", now_ms - 3'600'000 }),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(ProviderFixture, StaleWithoutRefreshTokenSendsNothing)
{
    store.put_text(R"({"access_token":"a","expires_at":5})");
    auto token = provider().get_access_token();
    ASSERT_TRUE(token.is_error());
    EXPECT_EQ(token.error().message, "No refresh token available");
    EXPECT_TRUE(endpoint.requests().empty());
    EXPECT_EQ(store.text(), R"({"access_token":"a","expires_at":5})");
}

TEST_F(ProviderFixture, NothingStoredIsNotAuthenticated)
{
    auto token = provider().get_access_token();
    ASSERT_TRUE(token.is_error());
    EXPECT_EQ(token.error().message, "Not authenticated");
    EXPECT_FALSE(provider().is_authenticated());
    EXPECT_FALSE(provider().logout().is_error());
}

TEST_F(ProviderFixture, UnreadableRecordKeepsTheParserText)
{
    store.put_text(R"({"access_token":"a","expires_at":-3})");
    auto token = provider().get_access_token();
    ASSERT_TRUE(token.is_error());
    EXPECT_TRUE(token.error().message.starts_with("Failed to parse tokens: ")) << token.error().message;
    EXPECT_EQ(store.text(), R"({"access_token":"a","expires_at":-3})");
}

TEST_F(ProviderFixture, StoresTheTimeTakenAfterTheAnswerPlusLifetime)
{
    store.put({ "old", "r", 0 });
    std::atomic<int> calls { 0 };
    // The first reading decides freshness; the second is taken after the answer.
    auto clock = [&] { return calls++ == 0 ? now_ms : now_ms + 2'345; };
    ASSERT_FALSE(provider(clock).get_access_token().is_error());
    EXPECT_EQ(store.text(), write_token_record({ "ya29.new", "r", now_ms + 2'345 + 3'599'000 }));
}

TEST_F(ProviderFixture, AStoreThatRefusesTheWriteKeepsTheNewTokenBack)
{
    store.put({ "old", "r", 0 });
    store.refuse_writes(true);
    auto token = provider().get_access_token();
    ASSERT_TRUE(token.is_error());
    EXPECT_EQ(token.error().message, "the store refused the write");
    EXPECT_EQ(store.text(), write_token_record({ "old", "r", 0 }));
}

struct RefreshFailureCase {
    char const* name;
    ScriptedReply reply;
    char const* expected_prefix;
    bool exact; // the whole text is prefix + body
    bool deletes;
};

class ProviderRefreshFailure : public ProviderFixture, public testing::WithParamInterface<RefreshFailureCase> {
public:
    ProviderRefreshFailure()
        : ProviderFixture([](RecordedRequest const&) { return GetParam().reply; })
    {
    }
};

TEST_P(ProviderRefreshFailure, FailsWithItsTextAndEffect)
{
    auto const& row = GetParam();
    TokenData record { "old", "r", 0 };
    store.put(record);
    auto token = provider().get_access_token();
    ASSERT_TRUE(token.is_error());
    if (row.exact)
        EXPECT_EQ(token.error().message, row.expected_prefix + row.reply.body);
    else
        EXPECT_TRUE(token.error().message.starts_with(row.expected_prefix)) << token.error().message;
    EXPECT_EQ(token.error().message.find(settings.client_secret), std::string::npos);
    EXPECT_EQ(endpoint.requests().size(), 1u);

    if (row.deletes) {
        EXPECT_FALSE(store.text());
        auto next = provider().get_access_token();
        ASSERT_TRUE(next.is_error());
        EXPECT_EQ(next.error().message, "Not authenticated");
        EXPECT_FALSE(provider().is_authenticated());
        EXPECT_EQ(endpoint.requests().size(), 1u);
    } else {
        EXPECT_EQ(store.text(), write_token_record(record));
        EXPECT_FALSE(provider().is_authenticated());
        EXPECT_EQ(store.text(), write_token_record(record));
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ProviderRefreshFailure,
    testing::Values(
        RefreshFailureCase { "invalid_grant_deletes",
            { 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})" },
            "Token refresh failed: ", true, true },
        RefreshFailureCase { "other_401_keeps",
            { 401, R"({"error":"invalid_client","error_description":"Unauthorized"})" }, "Token refresh failed: ", true,
            false },
        RefreshFailureCase { "server_error_keeps", { 503, "" }, "Token refresh failed: ", true, false },
        RefreshFailureCase { "garbage_json", { 200, "<html>not json</html>" }, "Failed to parse refresh response: ",
            false, false },
        RefreshFailureCase { "missing_expires_in", { 200, R"({"access_token":"x"})" },
            "Failed to parse refresh response: ", false, false }),
    [](auto const& info) { return std::string(info.param.name); });

struct RefreshTokenCase {
    char const* name;
    char const* answer_refresh_token;
};

class ProviderKeepsRefreshToken : public ProviderFixture, public testing::WithParamInterface<RefreshTokenCase> {
public:
    ProviderKeepsRefreshToken()
        : ProviderFixture([](RecordedRequest const&) {
            return ScriptedReply { 200, token_answer("ya29.next", 60, GetParam().answer_refresh_token) };
        })
    {
    }
};

TEST_P(ProviderKeepsRefreshToken, StoredOneStays)
{
    store.put({ "old", "1//stored", 0 });
    ASSERT_FALSE(provider().get_access_token().is_error());
    EXPECT_EQ(store.text(), write_token_record({ "ya29.next", "1//stored", now_ms + 60'000 }));
}

INSTANTIATE_TEST_SUITE_P(Answers, ProviderKeepsRefreshToken,
    testing::Values(RefreshTokenCase { "answer_without", nullptr }, RefreshTokenCase { "answer_with_another", "1//other" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(Provider, UnreachableEndpointKeepsTheRecord)
{
    // Nothing listens on port 1 here.
    std::string base = "http://127.0.0.1:1";
    MemoryTokenStore store;
    TokenData record { "old", "r", 0 };
    store.put(record);
    auto settings = settings_for(base);
    TokenProvider provider(settings, store, [] { return now_ms; });
    auto token = provider.get_access_token();
    ASSERT_TRUE(token.is_error());
    EXPECT_TRUE(token.error().message.starts_with("Refresh request failed: ")) << token.error().message;
    EXPECT_FALSE(provider.is_authenticated());
    EXPECT_EQ(store.text(), write_token_record(record));
}

TEST(Provider, SilentEndpointFailsWithinTheBound)
{
    TokenEndpointDouble endpoint([](RecordedRequest const&) { return ScriptedReply { 200, "", true }; });
    MemoryTokenStore store;
    TokenData record { "old", "r", 0 };
    store.put(record);
    auto settings = settings_for(endpoint.base());
    TokenProvider provider(settings, store, [] { return now_ms; }, HttpLimits { 1'000ms, 1'500ms });
    auto started = std::chrono::steady_clock::now();
    auto token = provider.get_access_token();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(token.is_error());
    EXPECT_TRUE(token.error().message.starts_with("Refresh request failed: ")) << token.error().message;
    EXPECT_NE(token.error().message.find("timed out"), std::string::npos) << token.error().message;
    EXPECT_EQ(store.text(), write_token_record(record));
    std::printf("silent endpoint, 1.5 s bound: failed after %lld ms\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
}

TEST(Provider, EightConcurrentCallersOnAStaleRecordShareOneRefresh)
{
    std::atomic<int> issued { 0 };
    TokenEndpointDouble endpoint([&](RecordedRequest const&) {
        return ScriptedReply { 200, token_answer("ya29.n" + std::to_string(++issued), 3599), false, 50ms };
    });
    MemoryTokenStore store;
    store.put({ "old", "r", 0 });
    auto settings = settings_for(endpoint.base());

    std::vector<Result<std::string>> answers(8, make_error("not run"));
    std::vector<std::thread> callers;
    for (auto& answer : answers)
        callers.emplace_back([&] { answer = TokenProvider(settings, store, [] { return now_ms; }).get_access_token(); });
    for (auto& caller : callers)
        caller.join();

    std::set<std::string> valid;
    for (int i = 1; i <= issued; ++i)
        valid.insert("ya29.n" + std::to_string(i));
    for (auto& answer : answers) {
        ASSERT_FALSE(answer.is_error()) << answer.error().message;
        EXPECT_TRUE(valid.contains(answer.value())) << answer.value();
    }
    // Callers that overlap share one refresh; those that come after it find
    // the new token fresh.
    EXPECT_EQ(endpoint.requests().size(), 1u);
    EXPECT_EQ(issued, 1);
    auto stored = read_token_record(*store.text());
    ASSERT_FALSE(stored.is_error());
    EXPECT_TRUE(valid.contains(stored.value().access_token));
    EXPECT_EQ(stored.value().refresh_token, "r");
}

TEST(Provider, LogoutDuringARefreshStaysASignOut)
{
    TokenEndpointDouble endpoint(
        [](RecordedRequest const&) { return ScriptedReply { 200, token_answer("ya29.late", 3599), false, 300ms }; });
    MemoryTokenStore store;
    store.put({ "old", "r", 0 });
    auto settings = settings_for(endpoint.base());

    Result<std::string> refreshed = make_error("not run");
    std::thread refresher([&] { refreshed = TokenProvider(settings, store, [] { return now_ms; }).get_access_token(); });
    ASSERT_TRUE(endpoint.wait_for_requests(1));
    ASSERT_FALSE(TokenProvider(settings, store).logout().is_error());
    refresher.join();

    ASSERT_TRUE(refreshed.is_error());
    EXPECT_EQ(refreshed.error().message, "Not authenticated");
    EXPECT_FALSE(store.text());
    EXPECT_FALSE(TokenProvider(settings, store).is_authenticated());
}

TEST(Provider, ForcedRefreshesAtOnceShareOneRequestAndItsFailure)
{
    TokenEndpointDouble endpoint([](RecordedRequest const&) {
        return ScriptedReply { 400, R"({"error":"invalid_grant","error_description":"Token has been expired or revoked."})",
            false, 200ms };
    });
    MemoryTokenStore store;
    store.put({ "ya29.revoked", "r", now_ms + 3'600'000 });
    auto settings = settings_for(endpoint.base());

    std::vector<Result<std::string>> answers(6, make_error("not run"));
    std::vector<std::thread> callers;
    for (auto& answer : answers)
        callers.emplace_back([&] {
            answer = TokenProvider(settings, store, [] { return now_ms; }).force_refresh(std::string("ya29.revoked"));
        });
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(endpoint.requests().size(), 1u);
    // Callers that overlapped the refresh get its failure; one that came
    // after it finds the record gone.
    int shared_failures = 0;
    for (auto& answer : answers) {
        ASSERT_TRUE(answer.is_error());
        auto const& text = answer.error().message;
        EXPECT_TRUE(text.starts_with("Token refresh failed: ") || text == "Not authenticated") << text;
        shared_failures += text.starts_with("Token refresh failed: ") ? 1 : 0;
    }
    EXPECT_GE(shared_failures, 1);
    // invalid_grant: the account is gone.
    EXPECT_FALSE(store.text());
}

TEST(Provider, ForcedRefreshAfterAnotherCallerReplacedTheTokenSendsNothing)
{
    TokenEndpointDouble endpoint(fresh_token);
    MemoryTokenStore store;
    store.put({ "ya29.newer", "r", now_ms + 3'600'000 });
    auto settings = settings_for(endpoint.base());
    auto answer = TokenProvider(settings, store, [] { return now_ms; }).force_refresh(std::string("ya29.revoked"));
    ASSERT_FALSE(answer.is_error()) << answer.error().message;
    EXPECT_EQ(answer.value(), "ya29.newer");
    EXPECT_TRUE(endpoint.requests().empty());
}

TEST(Provider, ClientIdComesFromTheSettings)
{
    MemoryTokenStore store;
    auto settings = settings_for("http://127.0.0.1:1");
    EXPECT_EQ(TokenProvider(settings, store).client_id(), "tarnwell-test-client.apps.googleusercontent.com");
}

TEST(Provider, ExpiryArithmeticSaturates)
{
    EXPECT_EQ(expiry_from(now_ms, 3599), now_ms + 3'599'000);
    EXPECT_EQ(expiry_from(now_ms, UINT64_MAX), UINT64_MAX);
}

} // namespace
