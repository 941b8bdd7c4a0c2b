// The C++ side of the fake Google: start it, drive the code under test against it, read
// back what the code sent.
#include "fake_google.h"
#include "http_client.h"

#include <gtest/gtest.h>

using tarnwell::FormFields;
using tarnwell::post_form;
using tarnwell::testing_support::FakeGoogle;

TEST(FakeGoogle, RefreshThroughTheTokenEndpointIsLoggedAndRevocationAnswersInvalidGrant)
{
    auto started = FakeGoogle::start({ .imap = false });
    ASSERT_FALSE(started.is_error()) << started.error().message;
    auto& fake = *started.value();

    auto tokens = fake.issue_tokens();
    ASSERT_FALSE(tokens.is_error()) << tokens.error().message;
    auto refresh_token = tokens.value().at("refresh_token").get<std::string>();

    FormFields form {
        { "client_id", fake.client_id() },
        { "client_secret", fake.client_secret() },
        { "refresh_token", refresh_token },
        { "grant_type", "refresh_token" },
    };
    auto answer = post_form(fake.token_base() + "/token", form);
    ASSERT_FALSE(answer.is_error()) << answer.error().message;
    EXPECT_EQ(answer.value().status, 200);
    auto body = nlohmann::json::parse(answer.value().body);
    EXPECT_TRUE(body.contains("access_token"));
    EXPECT_FALSE(body.contains("refresh_token"));

    auto log = fake.requests("token");
    ASSERT_FALSE(log.is_error()) << log.error().message;
    ASSERT_EQ(log.value().size(), 1u);
    EXPECT_EQ(log.value()[0].at("method"), "POST");
    EXPECT_EQ(log.value()[0].at("body").get<std::string>(), tarnwell::form_encode(form));

    ASSERT_FALSE(fake.revoke_tokens(refresh_token).is_error());
    auto refused = post_form(fake.token_base() + "/token", form);
    ASSERT_FALSE(refused.is_error());
    EXPECT_EQ(refused.value().status, 400);
    EXPECT_NE(refused.value().body.find("invalid_grant"), std::string::npos);
}

TEST(FakeGoogle, FaultsAndResetGoThroughTheControlApi)
{
    auto started = FakeGoogle::start({ .imap = false });
    ASSERT_FALSE(started.is_error()) << started.error().message;
    auto& fake = *started.value();

    ASSERT_FALSE(fake.add_fault({ { "endpoint", "token" }, { "kind", "status" }, { "status", 500 }, { "body", "boom" } }).is_error());
    auto failed = post_form(fake.token_base() + "/token", { { "grant_type", "refresh_token" } });
    ASSERT_FALSE(failed.is_error());
    EXPECT_EQ(failed.value().status, 500);
    EXPECT_EQ(failed.value().body, "boom");

    ASSERT_FALSE(fake.add_fault({ { "endpoint", "token" }, { "kind", "drop" } }).is_error());
    EXPECT_TRUE(post_form(fake.token_base() + "/token", { { "grant_type", "refresh_token" } }).is_error());

    ASSERT_FALSE(fake.reset().is_error());
    EXPECT_TRUE(fake.requests().value().empty());
    EXPECT_TRUE(fake.control("GET", "/faults").value().empty());
    auto unknown = fake.control("GET", "/threads/ffff");
    ASSERT_TRUE(unknown.is_error());
    EXPECT_NE(unknown.error().message.find("404"), std::string::npos);
}
