// The host's own requests follow the desktop's proxy: the answer of GIO's
// resolver in libcurl's terms, and, in a child process whose desktop is GNOME
// with a manual proxy in its settings (keyfile backend), a token POST and the
// first inbox's fetch that reach a service by a name only the proxy knows,
// while a loopback address is still reached directly.
#include "desktop_proxy.h"
#include "first_inbox.h"
#include "http_client.h"
#include "gnome_settings_child.h"
#include "token_endpoint_double.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

using tarnwell::curl_proxy_for;
using namespace tarnwell::testing_support;

namespace {

struct ProxyCase {
    char const* name;
    std::vector<std::string> answer;
    std::optional<std::string> proxy;
};

class CurlProxyFor : public ::testing::TestWithParam<ProxyCase> {};

TEST_P(CurlProxyFor, TakesTheFirstEntryLibcurlCanUse)
{
    EXPECT_EQ(curl_proxy_for(GetParam().answer), GetParam().proxy);
}

INSTANTIATE_TEST_SUITE_P(Answers, CurlProxyFor,
    ::testing::Values(ProxyCase { "direct", { "direct://" }, "" },
        ProxyCase { "http", { "http://proxy.example:3128" }, "http://proxy.example:3128" },
        ProxyCase { "https", { "https://proxy.example:443" }, "https://proxy.example:443" },
        ProxyCase { "socks_is_socks5_with_remote_names", { "socks://proxy.example:1080" }, "socks5h://proxy.example:1080" },
        ProxyCase { "socks5", { "socks5://proxy.example:1080" }, "socks5h://proxy.example:1080" },
        ProxyCase { "socks4a", { "socks4a://proxy.example:1080" }, "socks4a://proxy.example:1080" },
        ProxyCase { "socks4", { "socks4://proxy.example:1080" }, "socks4://proxy.example:1080" },
        ProxyCase { "first_wins", { "http://one.example:1", "direct://" }, "http://one.example:1" },
        ProxyCase { "unknown_scheme_skipped", { "ftp://proxy.example:21", "http://two.example:2" }, "http://two.example:2" },
        ProxyCase { "scheme_without_host_skipped", { "http://", "direct://" }, "" },
        ProxyCase { "nothing_usable", { "pac+http://wpad/wpad.dat" }, std::nullopt },
        ProxyCase { "empty", {}, std::nullopt }),
    [](auto const& info) { return std::string(info.param.name); });

} // namespace

TEST(DesktopProxy, HostRequestsGoThroughTheProxyOfGnomeSettings)
{
    // The child names its own proxy (its port is known only there).
    auto child = run_with_gnome_settings("tarnwell-proxy", "", "TARNWELL_PROXY_CHILD", "DesktopProxyChild.*");
    ASSERT_TRUE(child.exited_cleanly) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(DesktopProxyChild, Run)
{
    char const* config = std::getenv("XDG_CONFIG_HOME");
    if (!std::getenv("TARNWELL_PROXY_CHILD") || !config)
        GTEST_SKIP() << "runs only as the desktop proxy case's child";
    // The proxy answers every request itself: the services' names below resolve nowhere else.
    TokenEndpointDouble proxy([](RecordedRequest const& request) {
        if (request.target.find("/threads?") != std::string::npos)
            return ScriptedReply { 200, R"({"threads":[]})" };
        return ScriptedReply { 200, R"({"access_token":"via-proxy"})" };
    });
    TokenEndpointDouble loopback([](RecordedRequest const&) { return ScriptedReply { 200, R"({"access_token":"direct"})" }; });
    auto port = proxy.base().substr(proxy.base().rfind(':') + 1);
    auto settings = std::filesystem::path(config) / "glib-2.0" / "settings";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "keyfile") << "[system/proxy]\nmode='manual'\n\n[system/proxy/http]\nhost='127.0.0.1'\nport="
                                        << port << "\n";

    auto token = tarnwell::post_form("http://oauth.tarnwell.invalid/token", { { "grant_type", "refresh_token" } });
    ASSERT_FALSE(token.is_error()) << token.error().message;
    EXPECT_EQ(token.value().body, R"({"access_token":"via-proxy"})");

    auto inbox = tarnwell::fetch_first_inbox("http://gmail.tarnwell.invalid", "token");
    ASSERT_FALSE(inbox.is_error()) << inbox.error().message;

    auto direct = tarnwell::post_form(loopback.base() + "/token", { { "grant_type", "refresh_token" } });
    ASSERT_FALSE(direct.is_error()) << direct.error().message;
    EXPECT_EQ(direct.value().body, R"({"access_token":"direct"})");

    auto through = proxy.requests();
    ASSERT_EQ(through.size(), 2u);
    EXPECT_EQ(through[0].method, "POST");
    EXPECT_EQ(through[0].target, "http://oauth.tarnwell.invalid/token");
    EXPECT_EQ(through[1].target.rfind("http://gmail.tarnwell.invalid/gmail/v1/users/me/threads?", 0), 0u) << through[1].target;
    EXPECT_EQ(loopback.requests().size(), 1u);
}
