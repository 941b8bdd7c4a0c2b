// Settings from the environment over the build defaults.
#include "scoped_environment.h"
#include "settings.h"

#include <gtest/gtest.h>

using tarnwell::Settings;

namespace {

struct ImapHostCase {
    char const* text;
    char const* host;
    uint16_t port;
};

class SettingsImapHost : public ::testing::TestWithParam<ImapHostCase> { };

TEST_P(SettingsImapHost, HostAndOptionalPort)
{
    ScopedEnvironment variable("TARNWELL_IMAP_HOST", GetParam().text);
    auto settings = Settings::from_environment();
    EXPECT_EQ(settings.imap_host, GetParam().host);
    EXPECT_EQ(settings.imap_port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Environment, SettingsImapHost,
    ::testing::Values(ImapHostCase { "imap.example.com", "imap.example.com", 993 },
        ImapHostCase { "127.0.0.1:1993", "127.0.0.1", 1993 }, ImapHostCase { "127.0.0.1:0", "127.0.0.1", 993 },
        ImapHostCase { "127.0.0.1:70000", "127.0.0.1", 993 }, ImapHostCase { "127.0.0.1:99x", "127.0.0.1", 993 },
        ImapHostCase { "::1", "::1", 993 }));

TEST(Settings, EndpointBasesLoseTrailingSlashes)
{
    ScopedEnvironment variable("TARNWELL_TOKEN_BASE", "http://127.0.0.1:9/");
    EXPECT_EQ(Settings::from_environment().token_url(), "http://127.0.0.1:9/token");
}

TEST(Settings, BenchScriptOnlyWhenSet)
{
    {
        ScopedEnvironment variable("TARNWELL_BENCH_SCRIPT", std::nullopt);
        EXPECT_EQ(Settings::from_environment().bench_script, "");
    }
    ScopedEnvironment variable("TARNWELL_BENCH_SCRIPT", "/tmp/probe.js");
    EXPECT_EQ(Settings::from_environment().bench_script, "/tmp/probe.js");
}

} // namespace
