// The web view and everything WebKit: the one web context with its persistent
// data directory, the custom scheme that serves the asset table and takes the
// bridge's requests (bridge_channel.h), the start-up scripts, the
// navigation policy, the guard on mail frames and the automation hooks. Main thread only, except emit.
#pragma once

#include "bridge_channel.h"
#include "commands.h"
#include "event_sink.h"
#include "glib_ptr.h"
#include "settings.h"

#include <functional>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

namespace tarnwell {

class MailFrameGuard;

enum class Automation {
    Off,
    On, // started by WebKitWebDriver with --automation
};

class WebView final : public EventSink {
public:
    WebView(CommandTable& commands, Settings const& settings, Automation automation);
    ~WebView() override;

    WebView(WebView const&) = delete;
    WebView& operator=(WebView const&) = delete;

    // Creates the context and the view and starts loading "index.html". The
    // returned widget is owned by the caller's container.
    GtkWidget* create();

    WebKitWebView* view() const { return m_view; }

    // Whether the user is signed in, when known without waiting; the page's
    // start-up configuration carries it (signedIn) so the first render can be
    // the right screen. Set before create().
    void know_sign_in(std::function<std::optional<bool>()> signed_in) { m_signed_in = std::move(signed_in); }

    // Thread-safe; delivery happens later on the main thread, and an event
    // whose name has no subscription in the page is dropped.
    void emit(std::string_view name, nlohmann::json payload) override;

    // Called whenever a new document starts in the view (the first, a reload,
    // the page again after a crash): the state the old one kept is gone.
    void on_new_document(std::function<void()> listener) { m_new_document = std::move(listener); }

private:
    void create_context();
    void forget_across_mails(WebKitWebsiteDataManager* data);
    void register_asset_scheme();
    void inject_startup_scripts();
    void guard_mail_frames();
    void register_frame_command(CommandTable& commands);
    void connect_signals();

    static void serve_request(WebKitURISchemeRequest*, gpointer self);
    static void serve_asset(WebKitURISchemeRequest*);
    void deliver_event(std::string const& name, std::string const& payload_json);
    bool showing_app_page() const;
    // Loads the app's page on the host's behalf (start, and after a crash).
    void load_app_page();
    bool navigation_permitted(std::string_view uri, WebKitNavigationType type);

    BridgeChannel m_bridge; // main thread only
    Settings const& m_settings;
    Automation m_automation;
    std::function<std::optional<bool>()> m_signed_in;

    GObjectPtr<WebKitWebContext> m_context;
    GObjectPtr<WebKitUserContentManager> m_content_manager;
    std::unique_ptr<MailFrameGuard> m_frame_guard;
    WebKitWebView* m_view { nullptr }; // owned by the window; null once destroyed

    // Set by load_app_page until the navigation policy has seen that load.
    bool m_host_navigation { false };

    // Lets callbacks queued from other threads notice that the view is gone.
    std::shared_ptr<WebView*> m_alive;

    std::function<void()> m_new_document;
};

} // namespace tarnwell
