// The page's calls as they reach the host: requests on the app's own scheme,
// one call per line of the body. What a request must show to be taken, and
// how its body splits into calls; the web view reads the facts from WebKit.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// The path the bridge world posts its calls to.
inline constexpr std::string_view k_bridge_path = "/bridge";
// The origin of the app's page: the only sender taken.
inline constexpr std::string_view k_app_origin = "tarnwell://localhost";
// The request header naming the document that makes the calls.
inline constexpr char const* k_document_header = "Tarnwell-Document";

struct BridgeRequest {
    std::string_view method;
    std::optional<std::string_view> origin;
    std::optional<std::string_view> referer;
    std::optional<std::string_view> document;
    bool from_app_view = false; // made by the app's own web view
    bool app_page_shown = false; // its top-level document is the app's page
};

// Why a request is refused, in the words its calls are answered with; none
// when it is taken.
std::optional<std::string> bridge_request_refusal(BridgeRequest const& request);

// The calls of a body, in order: each ends with a line break (an empty line
// is a call too, answered as malformed); a last one may lack it.
std::vector<std::string_view> bridge_calls(std::string_view body);

} // namespace tarnwell
