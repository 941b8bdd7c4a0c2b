#include "bridge_requests.h"

namespace tarnwell {

std::optional<std::string> bridge_request_refusal(BridgeRequest const& request)
{
    // A preflight (OPTIONS) is refused with the rest, so no other origin
    // gets to send the document header.
    if (request.method != "POST")
        return "bridge refused: calls are posted";
    if (!request.document || request.document->empty())
        return "bridge refused: a request names no document";
    // WebKit sends Origin with every cross-origin request (a sandboxed frame
    // says "null") and none with the page's own; neither header can be forged
    // from a page.
    bool same_origin = !request.origin || *request.origin == k_app_origin;
    bool app_referer = !request.referer || request.referer->starts_with(std::string(k_app_origin) + "/");
    if (!request.from_app_view || !same_origin || !app_referer)
        return "bridge refused: not the app's page";
    if (!request.app_page_shown)
        return "bridge refused: the top-level document is not the app's page";
    return std::nullopt;
}

std::vector<std::string_view> bridge_calls(std::string_view body)
{
    std::vector<std::string_view> calls;
    while (!body.empty()) {
        auto end = body.find('\n');
        calls.push_back(body.substr(0, end));
        if (end == std::string_view::npos)
            break;
        body.remove_prefix(end + 1);
    }
    return calls;
}

} // namespace tarnwell
