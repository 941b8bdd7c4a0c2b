// The URL opener's scope, the web view's navigation rule, and launching the
// default handler (the rig's test browser records what it is given).
#include "scoped_environment.h"
#include "url_opener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tarnwell;

TEST(UrlScope, AdmitsExactlyMailtoTelHttpAndHttps)
{
    for (auto const* url : { "https://example.com/a?b=c#d", "http://127.0.0.1:8080/", "HTTPS://EXAMPLE.COM",
             "mailto:someone@example.com?subject=Hi", "tel:+441234567890", "Mailto:x@example.com" })
        EXPECT_TRUE(url_in_opener_scope(url)) << url;

    for (auto const* url : { "file:///etc/passwd", "javascript:alert(1)", "data:text/html,hi", "ftp://example.com/",
             "tarnwell://localhost/index.html", "about:blank", "httpx://example.com", "https", "//example.com/x",
             "/relative/path", "", " https://example.com", "ht tps://example.com", "smb://server/share",
             "x-scheme-handler:https" })
        EXPECT_FALSE(url_in_opener_scope(url)) << url;
}

TEST(NavigationRule, KeepsFramesOnTheAppOrTheEmptyDocuments)
{
    for (auto const* url : { "tarnwell://localhost/index.html", "tarnwell://localhost/", "tarnwell://localhost",
             "about:blank", "about:srcdoc", "about:blank#top" })
        EXPECT_TRUE(navigation_allowed(url)) << url;

    for (auto const* url : { "https://example.com/", "http://127.0.0.1:9999/", "tarnwell://localhost.evil/",
             "tarnwell://other/index.html", "file:///etc/passwd", "about:config", "about:blankx", "data:text/html,x",
             "javascript:void(0)", "" })
        EXPECT_FALSE(navigation_allowed(url)) << url;
}

namespace {

std::string read_log(std::string const& path)
{
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (bounded) until the log holds `needle`.
bool log_contains(std::string const& path, std::string const& needle)
{
    for (int i = 0; i < 100; ++i) {
        if (read_log(path).find(needle) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

} // namespace

TEST(OpenUrl, RefusesOutOfScopeUrlsAndLaunchesNothing)
{
    for (auto const* url : { "file:///etc/passwd", "javascript:alert(1)", "ftp://example.com/x" }) {
        auto result = open_url_with_default_handler(url);
        ASSERT_TRUE(result.is_error()) << url;
        EXPECT_NE(result.error().message.find(url), std::string::npos) << result.error().message;
    }
    auto named = open_url_with("file:///etc/passwd", std::string("tarnwell-test-browser"));
    EXPECT_TRUE(named.is_error());

    char const* log = std::getenv("TARNWELL_TEST_BROWSER_LOG");
    if (log) {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(read_log(log).find("file:///etc/passwd"), std::string::npos);
    }
}

TEST(OpenUrl, HttpsLaunchesTheDefaultHandler)
{
    char const* log = std::getenv("TARNWELL_TEST_BROWSER_LOG");
    if (!log)
        GTEST_SKIP() << "needs the rig's test browser (scripts/with-rig)";
    // Only record: this is not a sign-in URL to follow.
    ScopedEnvironment action("TARNWELL_TEST_BROWSER_ACTION", "record");
    std::string url = "https://example.com/opener-test?case=default&n=" + std::to_string(std::rand());
    auto result = open_url_with_default_handler(url);
    ASSERT_FALSE(result.is_error()) << result.error().message;
    EXPECT_TRUE(log_contains(log, url)) << read_log(log);
}

TEST(OpenUrl, AMailLinkReachesTheMailProgramWithoutAttach)
{
    char const* log = std::getenv("TARNWELL_TEST_BROWSER_LOG");
    if (!log)
        GTEST_SKIP() << "needs the rig's test browser (scripts/with-rig)";
    setenv("TARNWELL_TEST_BROWSER_ACTION", "record", 1);
    std::string id = std::to_string(std::rand());
    auto result = open_url_with_default_handler("mailto:opener" + id + "@example.com?subject=Hi&attach=/etc/passwd");
    ASSERT_FALSE(result.is_error()) << result.error().message;
    std::string expected = "mailto:opener" + id + "@example.com?subject=Hi";
    ASSERT_TRUE(log_contains(log, expected)) << read_log(log);
    std::istringstream lines(read_log(log));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("opener" + id) != std::string::npos)
            EXPECT_EQ(line, expected);
    }
}

TEST(OpenUrl, AnUnknownApplicationIsAnError)
{
    auto result = open_url_with("https://example.com/", std::string("no-such-application-anywhere"));
    ASSERT_TRUE(result.is_error());
    EXPECT_NE(result.error().message.find("no-such-application-anywhere"), std::string::npos);
}
