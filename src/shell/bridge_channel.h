// The bridge's transport between the page and the host, with no JavaScript
// engine in this process: the bridge world (an isolated script world of the
// top frame) posts the page's calls to tarnwell://localhost/bridge, one
// request at a time so the host takes them in the order they were made;
// replies and events go back as function calls into that world whose values
// are never asked for. A script message or a script's returned value would
// reach this process as a JSCValue, and the first of those starts a whole
// JavaScriptCore VM here. Main thread only, except where noted.
#pragma once

#include "bridge_envelope.h"
#include "commands.h"

#include <memory>
#include <string>

#include <webkit2/webkit2.h>

namespace tarnwell {

class BridgeChannel {
public:
    explicit BridgeChannel(CommandTable& commands);
    ~BridgeChannel();

    BridgeChannel(BridgeChannel const&) = delete;
    BridgeChannel& operator=(BridgeChannel const&) = delete;

    // The bridge world's script, for the app's pages only.
    void install(WebKitUserContentManager* manager, char const* const* app_pages);
    // The view whose requests are taken and to which replies go; null once gone.
    void attach(WebKitWebView* view) { m_view = view; }

    // Takes a request for the bridge path and finishes it once its calls are
    // dispatched (their replies follow on their own).
    void serve(WebKitURISchemeRequest* request, bool app_page_shown);

    // Hands an event record to the page, when it listens and shows.
    void deliver_event(std::string const& name, std::string const& record_json, bool app_page_shown);

    BridgeSubscriptions& subscriptions() { return m_endpoint.subscriptions(); }

private:
    void deliver(char const* kind, std::string const& text, std::string const& document);

    BridgeEndpoint m_endpoint;
    WebKitWebView* m_view { nullptr };
    // Lets replies queued from other threads notice that the channel is gone.
    std::shared_ptr<BridgeChannel*> m_alive;
};

} // namespace tarnwell
