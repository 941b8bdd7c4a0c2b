#include "web_view.h"

#include "assets.h"
#include "bridge_requests.h"
#include "mail_frame_guard.h"
#include "main_thread.h"
#include "version.h"
#include "url_opener.h"

#include <cstdio>
#include <string_view>
#include <utility>

namespace tarnwell {

namespace {

constexpr char const* k_scheme = "tarnwell";
constexpr char const* k_start_uri = "tarnwell://localhost/index.html";
constexpr char const* k_app_pages[] = { "tarnwell://localhost/*", nullptr };

// The URL opener's link rule, in the page's own world before its script.
constexpr char const* k_link_rule_script = R"js((() => {
  const admitted = new Set(["http:", "https:", "mailto:", "tel:"]);
  let sequence = 0;
  const isAnchor = (node) =>
    (typeof HTMLAnchorElement !== "undefined" && node instanceof HTMLAnchorElement) ||
    (typeof SVGAElement !== "undefined" && node instanceof SVGAElement);
  const addressOf = (anchor) => {
    if (anchor instanceof HTMLAnchorElement) return anchor.hasAttribute("href") ? anchor.href : "";
    const href = anchor.href?.baseVal ?? anchor.getAttribute("href") ?? "";
    return href ? new URL(href, document.baseURI).href : "";
  };
  const targetOf = (anchor) => (anchor instanceof HTMLAnchorElement ? anchor.target : anchor.target?.baseVal ?? "");
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = event.composedPath().find(isAnchor);
    if (!anchor) return;
    const address = addressOf(anchor);
    if (!address) return;
    if (targetOf(anchor) !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let url;
    try { url = new URL(address); } catch { return; }
    if (!admitted.has(url.protocol)) return;
    event.preventDefault();
    const call = { kind: "invoke", id: "link:" + ++sequence, cmd: "open_url", args: { url: url.href } };
    document.dispatchEvent(new CustomEvent("tarnwell:call", { detail: JSON.stringify(call) }));
  });
})();)js";

void add_script(WebKitUserContentManager* manager, std::string const& source, char const* world)
{
    WebKitUserScript* script = world
        ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world, k_app_pages, nullptr)
        : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, k_app_pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

// WebKit draws without compositing, in software, when this is set; the page
// then leaves out effects that cost frames there.
bool software_rendering()
{
    char const* value = std::getenv("WEBKIT_DISABLE_COMPOSITING_MODE");
    return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

} // namespace

WebView::WebView(CommandTable& commands, Settings const& settings, Automation automation)
    : m_bridge(commands)
    , m_settings(settings)
    , m_automation(automation)
    , m_alive(std::make_shared<WebView*>(this))
{
    register_frame_command(commands);
}

WebView::~WebView() { m_alive.reset(); }

GtkWidget* WebView::create()
{
    create_context();
    register_asset_scheme();
    m_content_manager = GObjectPtr<WebKitUserContentManager>(webkit_user_content_manager_new());
    inject_startup_scripts();
    guard_mail_frames();

    GObjectPtr<WebKitSettings> settings(webkit_settings_new());
    g_object_set(settings.get(),
        "enable-developer-extras", FALSE,
        "javascript-can-open-windows-automatically", FALSE,
        "javascript-can-access-clipboard", TRUE,
        "allow-file-access-from-file-urls", FALSE,
        "allow-universal-access-from-file-urls", FALSE,
        nullptr);
    // WebKit's own user agent, which names no application, so a mail's remote
    // loads say nothing of who reads it.
    webkit_settings_set_user_agent(settings.get(), nullptr);
    // Under the test driver the page's console goes to standard output, so a
    // failing journey shows what the page said; under a benchmark probe too,
    // which reports its marks there.
    webkit_settings_set_enable_write_console_messages_to_stdout(
        settings.get(), m_automation == Automation::On || !m_settings.bench_script.empty());

    m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW,
        "web-context", m_context.get(),
        "user-content-manager", m_content_manager.get(),
        "settings", settings.get(),
        "is-controlled-by-automation", m_automation == Automation::On,
        nullptr));
    m_bridge.attach(m_view);
    connect_signals();
    load_app_page();
    return GTK_WIDGET(m_view);
}

void WebView::create_context()
{
    // Local storage must survive restarts: keep it under the user's XDG data
    // directory rather than WebKit's per-process default.
    GCharPtr data_dir(g_build_filename(g_get_user_data_dir(), "tarnwell", nullptr));
    GCharPtr cache_dir(g_build_filename(g_get_user_cache_dir(), "tarnwell", nullptr));
    GObjectPtr<WebKitWebsiteDataManager> data(WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER,
        "base-data-directory", data_dir.get(),
        "base-cache-directory", cache_dir.get(),
        nullptr)));
    m_context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(data.get()));
    forget_across_mails(data.get());

    if (m_automation == Automation::On) {
        webkit_web_context_set_automation_allowed(m_context.get(), TRUE);
        g_signal_connect(m_context.get(), "automation-started",
            G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
                auto* info = webkit_application_info_new();
                webkit_application_info_set_name(info, "Tarnwell");
                webkit_application_info_set_version(
                    info, TARNWELL_VERSION_MAJOR, TARNWELL_VERSION_MINOR, TARNWELL_VERSION_PATCH);
                webkit_automation_session_set_application_info(session, info);
                webkit_application_info_unref(info);
                // The driver's new browsing context is the main window's view.
                g_signal_connect(session, "create-web-view",
                    G_CALLBACK(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                        return static_cast<WebView*>(data)->m_view;
                    }),
                    data);
            }),
            this);
    }
}

void WebView::forget_across_mails(WebKitWebsiteDataManager* data)
{
    // A cookie or a cached validator (ETag, Last-Modified) from one mail's
    // image would come back with the next mail's request, and after a
    // restart: an identifier of the reader. The app needs neither (Gmail
    // calls carry the bearer token), so no cookie is ever kept and the HTTP
    // cache is off; local storage, where the page keeps its settings, stays.
    webkit_cookie_manager_set_accept_policy(webkit_website_data_manager_get_cookie_manager(data),
        WEBKIT_COOKIE_POLICY_ACCEPT_NEVER);
    webkit_web_context_set_cache_model(m_context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // What an earlier version may have kept goes at start.
    webkit_website_data_manager_clear(data,
        static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_DISK_CACHE | WEBKIT_WEBSITE_DATA_MEMORY_CACHE
            | WEBKIT_WEBSITE_DATA_COOKIES),
        0, nullptr, nullptr, nullptr);
}

void WebView::guard_mail_frames()
{
    m_frame_guard = std::make_unique<MailFrameGuard>(m_content_manager.get());
    GCharPtr filters(g_build_filename(g_get_user_cache_dir(), "tarnwell", "content-filters", nullptr));
    m_frame_guard->start(filters.get());
}

void WebView::register_frame_command(CommandTable& commands)
{
    // The page tells the host before it gives a mail frame its document, and
    // whether a shown frame has remote content allowed.
    std::weak_ptr<WebView*> alive = m_alive;
    commands.add("mail_frame_policy", CommandMode::Sync, [alive](CommandArgs const& args, Responder responder) {
        responder.answer([&]() -> Result<void> {
            auto expect_document = TRY(args.optional_bool("mail_frame_policy", "expectDocument"));
            auto remote_loads = TRY(args.optional_bool("mail_frame_policy", "remoteLoads"));
            auto self = alive.lock();
            if (!self || !(*self)->m_frame_guard)
                return make_error("mail frames are not set up");
            auto& guard = *(*self)->m_frame_guard;
            if (remote_loads)
                guard.set_remote_loads(*remote_loads ? RemoteLoads::Allowed : RemoteLoads::Refused);
            if (expect_document.value_or(false))
                guard.expect_document();
            return {};
        }());
    });
}

void WebView::register_asset_scheme()
{
    webkit_web_context_register_uri_scheme(m_context.get(), k_scheme, &WebView::serve_request, this, nullptr);
    // Secure: the page is a secure context with an origin of its own, and it
    // may make cross-origin requests to the mail service.
    auto* security = webkit_web_context_get_security_manager(m_context.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, k_scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, k_scheme);
}

void WebView::serve_request(WebKitURISchemeRequest* request, gpointer self)
{
    if (!is_app_url(webkit_uri_scheme_request_get_uri(request))) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "unknown host");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* view = static_cast<WebView*>(self);
    if (webkit_uri_scheme_request_get_path(request) == k_bridge_path)
        view->m_bridge.serve(request, view->showing_app_page());
    else
        serve_asset(request);
}

void WebView::serve_asset(WebKitURISchemeRequest* request)
{
    auto asset = load_asset(webkit_uri_scheme_request_get_path(request));
    if (asset.is_error()) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, asset.error().message.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto& served = asset.value();
    auto size = static_cast<gint64>(served.body.size());
    GBytes* bytes = g_bytes_new(served.body.data(), served.body.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
    webkit_uri_scheme_response_set_content_type(response.get(), served.media_type.c_str());
    // The page's fetch() sees only the header map, so the type goes there too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_replace(headers, "Content-Type", served.media_type.c_str());
    soup_message_headers_replace(headers, "Content-Length", std::to_string(served.body.size()).c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void WebView::inject_startup_scripts()
{
    m_bridge.install(m_content_manager.get(), k_app_pages);

    // The endpoint bases for the page and what the host knows at its start;
    // the client secret stays in the host.
    nlohmann::json config = {
        { "gmailBase", m_settings.gmail_base },
        { "userinfoBase", m_settings.userinfo_base },
        { "authBase", m_settings.auth_base },
        { "softwareRendering", software_rendering() },
    };
    // Only a flag, and only when the token store has been read: nothing of the record itself.
    if (auto signed_in = m_signed_in ? m_signed_in() : std::nullopt)
        config["signedIn"] = *signed_in;
    add_script(m_content_manager.get(),
        "window.__TARNWELL_CONFIG__ = Object.freeze(" + bridge_json_text(config) + ");", nullptr);
    add_script(m_content_manager.get(), k_link_rule_script, nullptr);

    // Benchmarks only: a probe (bench/page-probe.js) that runs in the page's
    // world before its script and logs timing marks.
    if (!m_settings.bench_script.empty()) {
        gchar* text = nullptr;
        if (g_file_get_contents(m_settings.bench_script.c_str(), &text, nullptr, nullptr)) {
            GCharPtr probe(text);
            add_script(m_content_manager.get(), probe.get(), nullptr);
        } else {
            std::fprintf(stderr, "bench probe %s could not be read\n", m_settings.bench_script.c_str());
        }
    }
}

void WebView::connect_signals()
{
    g_signal_connect(m_view, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer self)
                -> gboolean {
            switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                auto* action = webkit_navigation_policy_decision_get_navigation_action(
                    WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                char const* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (uri && static_cast<WebView*>(self)->navigation_permitted(uri, webkit_navigation_action_get_navigation_type(action)))
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                // The page never opens windows; links leave through open_url.
                webkit_policy_decision_ignore(decision);
                return TRUE;
            default:
                return FALSE;
            }
        }),
        this);

    // The window owns the view. Once it is gone, events and replies queued
    // from other threads in the same main-loop pass find no view to reach.
    g_signal_connect(m_view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
        static_cast<WebView*>(self)->m_view = nullptr;
        static_cast<WebView*>(self)->m_bridge.attach(nullptr);
    }),
        this);

    // A new document starts with no subscriptions of its own.
    g_signal_connect(m_view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        if (event != WEBKIT_LOAD_COMMITTED)
            return;
        auto* view = static_cast<WebView*>(self);
        view->m_bridge.subscriptions().clear();
        if (view->m_new_document)
            view->m_new_document();
    }),
        this);

    g_signal_connect(m_view, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
            std::fprintf(stderr, "web process ended (%s); reloading the page\n",
                reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
            static_cast<WebView*>(self)->load_app_page();
        }),
        this);
}

void WebView::load_app_page()
{
    if (!m_view)
        return;
    m_host_navigation = true;
    webkit_web_view_load_uri(m_view, k_start_uri);
}

namespace {

NavigationKind navigation_kind(WebKitNavigationType type)
{
    switch (type) {
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
        return NavigationKind::Reload;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
        return NavigationKind::BackForward;
    default:
        return NavigationKind::Fresh;
    }
}

} // namespace

bool WebView::navigation_permitted(std::string_view uri, WebKitNavigationType type)
{
    // A mail frame's document: only one the page has just announced, so a
    // mail that refreshes or blanks itself stays as it was.
    if (is_frame_document_url(uri))
        return m_frame_guard->admits_frame_document(uri, navigation_kind(type));
    if (!navigation_allowed(uri))
        return false;
    if (!is_app_url(uri))
        return true; // about:srcdoc and about:blank, the mail frames' own documents
    // The policy is not told which frame navigates, so a mail frame that
    // refreshes itself to the app's page looks like the main frame. Once the
    // page shows, only the host's own loads and reloads in place may load it.
    if (std::exchange(m_host_navigation, false))
        return true;
    if (type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD)
        return true;
    return !showing_app_page();
}

bool WebView::showing_app_page() const
{
    if (!m_view)
        return false;
    char const* uri = webkit_web_view_get_uri(m_view);
    return uri && is_app_url(uri);
}

void WebView::emit(std::string_view name, nlohmann::json payload)
{
    auto record = event_envelope(name, std::move(payload));
    if (!record)
        return;
    std::weak_ptr<WebView*> alive = m_alive;
    post_to_main([alive, name = std::string(name), text = std::move(*record)] {
        if (auto self = alive.lock())
            (*self)->deliver_event(name, text);
    });
}

void WebView::deliver_event(std::string const& name, std::string const& record_json)
{
    m_bridge.deliver_event(name, record_json, showing_app_page());
}

} // namespace tarnwell
