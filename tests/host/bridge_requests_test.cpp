// What a request on the bridge path must show to be taken, and how its body
// splits into calls.
#include "bridge_requests.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tarnwell;

namespace {

BridgeRequest from_the_page()
{
    return { "POST", std::nullopt, "tarnwell://localhost/index.html", "key-1", true, true };
}

struct RefusalCase {
    char const* name;
    BridgeRequest request;
    std::optional<std::string> refusal;
};

BridgeRequest with(BridgeRequest request, auto change)
{
    change(request);
    return request;
}

class BridgeRequestRefusals : public ::testing::TestWithParam<RefusalCase> { };

TEST_P(BridgeRequestRefusals, TakeOnlyTheAppPagesOwnPosts)
{
    EXPECT_EQ(bridge_request_refusal(GetParam().request), GetParam().refusal);
}

std::string const k_not_app = "bridge refused: not the app's page";

INSTANTIATE_TEST_SUITE_P(Cases, BridgeRequestRefusals,
    ::testing::Values(
        RefusalCase { "PageOwnPost", from_the_page(), std::nullopt },
        RefusalCase { "WithItsOwnOrigin", with(from_the_page(), [](auto& r) { r.origin = "tarnwell://localhost"; }),
            std::nullopt },
        RefusalCase { "WithoutReferer", with(from_the_page(), [](auto& r) { r.referer = std::nullopt; }), std::nullopt },
        RefusalCase { "Get", with(from_the_page(), [](auto& r) { r.method = "GET"; }),
            "bridge refused: calls are posted" },
        RefusalCase { "Preflight", with(from_the_page(), [](auto& r) { r.method = "OPTIONS"; }),
            "bridge refused: calls are posted" },
        RefusalCase { "NoDocument", with(from_the_page(), [](auto& r) { r.document = std::nullopt; }),
            "bridge refused: a request names no document" },
        RefusalCase { "EmptyDocument", with(from_the_page(), [](auto& r) { r.document = ""; }),
            "bridge refused: a request names no document" },
        RefusalCase { "SandboxedFrame", with(from_the_page(), [](auto& r) { r.origin = "null"; }), k_not_app },
        RefusalCase { "OtherOrigin", with(from_the_page(), [](auto& r) { r.origin = "http://127.0.0.1:8080"; }),
            k_not_app },
        RefusalCase { "LookalikeOrigin",
            with(from_the_page(), [](auto& r) { r.origin = "tarnwell://localhost.example"; }), k_not_app },
        RefusalCase { "OtherReferer", with(from_the_page(), [](auto& r) { r.referer = "about:srcdoc"; }), k_not_app },
        RefusalCase { "LookalikeReferer",
            with(from_the_page(), [](auto& r) { r.referer = "tarnwell://localhost.example/index.html"; }), k_not_app },
        RefusalCase { "OtherView", with(from_the_page(), [](auto& r) { r.from_app_view = false; }), k_not_app },
        RefusalCase { "AppPageNotShown", with(from_the_page(), [](auto& r) { r.app_page_shown = false; }),
            "bridge refused: the top-level document is not the app's page" }),
    [](auto const& info) { return info.param.name; });

struct SplitCase {
    char const* name;
    std::string body;
    std::vector<std::string> calls;
};

class BridgeCallLines : public ::testing::TestWithParam<SplitCase> { };

TEST_P(BridgeCallLines, KeepEveryCallInOrder)
{
    std::vector<std::string> calls;
    for (auto call : bridge_calls(GetParam().body))
        calls.emplace_back(call);
    EXPECT_EQ(calls, GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeCallLines,
    ::testing::Values(SplitCase { "Empty", "", {} },
        SplitCase { "One", "{\"id\":1}\n", { "{\"id\":1}" } },
        SplitCase { "Several", "{\"id\":1}\n{\"id\":2}\n{\"id\":3}\n", { "{\"id\":1}", "{\"id\":2}", "{\"id\":3}" } },
        SplitCase { "EmptyCall", "\n{\"id\":2}\n", { "", "{\"id\":2}" } },
        SplitCase { "LastWithoutLineBreak", "{\"id\":1}\n{\"id\":2}", { "{\"id\":1}", "{\"id\":2}" } },
        SplitCase { "CarriageReturnKept", "{\"id\":1}\r\n", { "{\"id\":1}\r" } }),
    [](auto const& info) { return info.param.name; });

} // namespace
