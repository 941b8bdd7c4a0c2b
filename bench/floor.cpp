// The floor: the least a GTK 3 + WebKitGTK 4.1 program can do to show a mail
// list. One window of the app's size, one web view, one static document with
// a sidebar and 60 rows shaped like the app's, no network, and a few lines of
// script that move the selection on j and k. The
// time from exec to these rows on screen is what no WebKitGTK app can beat on
// the same machine.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

std::string document()
{
    std::string html = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; font: 14px system-ui, sans-serif; color: #1f2328; background: #fff; }
.mailbox { display: flex; height: 100%; }
.sidebar { width: 240px; flex-shrink: 0; border-right: 1px solid #e5e7eb; background: #f6f8fa; }
.main { flex: 1; min-width: 0; display: flex; flex-direction: column; }
.header { height: 49px; box-sizing: border-box; border-bottom: 1px solid #e5e7eb; padding: 0 16px; display: flex; align-items: center; }
.list { flex: 1; overflow-y: auto; }
.row { display: flex; align-items: center; gap: 12px; padding: 10px 16px; border-bottom: 1px solid #e5e7eb; }
.sender { width: 180px; flex-shrink: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; font-weight: 600; }
.text { flex: 1; min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }
.snippet { color: #6b7280; margin-left: 8px; }
.date { color: #6b7280; font-size: 12px; flex-shrink: 0; }
.row.selected { background: #e8f0fe; }
</style></head><body><div class="mailbox"><div class="sidebar"></div><div class="main">
<div class="header">Inbox</div><div class="list">)";
    for (int i = 0; i < 60; ++i) {
        auto n = std::to_string(i);
        html += "<div class=\"row\"><span class=\"sender\">Sender number " + n
            + "</span><span class=\"text\">Subject of thread " + n
            + "<span class=\"snippet\">The first words of the last message of thread " + n
            + ", long enough to be cut off at the edge of the column</span></span><span class=\"date\">Dec "
            + std::to_string(1 + i % 28) + "</span></div>";
    }
    // The same selection the app draws on j and k, so key-to-paint has a
    // floor too: one class moved between two rows.
    html += "</div></div></div><script>"
            "const rows = document.getElementsByClassName('row'); let at = 0; rows[0].classList.add('selected');"
            "addEventListener('keydown', (e) => { const to = e.key === 'j' ? Math.min(at + 1, rows.length - 1)"
            " : e.key === 'k' ? Math.max(at - 1, 0) : at; if (to === at) return;"
            " rows[at].classList.remove('selected'); rows[to].classList.add('selected'); at = to; });"
            "</script></body></html>";
    return html;
}

// BENCH_FLOOR_BRIDGE=message|eval|throw: what a bridge to the page costs the
// UI process. "message": the page posts one message to a handler with reply
// and gets a string back; "eval": the host calls one function in the page
// after the load; "throw": the same function ends in an exception.
void add_bridge(WebKitWebView* view, char const* kind)
{
    if (g_str_equal(kind, "message")) {
        auto* manager = webkit_web_view_get_user_content_manager(view);
        webkit_user_content_manager_register_script_message_handler_with_reply(manager, "floor", nullptr);
        g_signal_connect(manager, "script-message-with-reply-received::floor",
            G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                JSCValue* answer = jsc_value_new_string(jsc_value_get_context(message), "answer");
                webkit_script_message_reply_return_value(reply, answer);
                g_object_unref(answer);
                return TRUE;
            }),
            nullptr);
        auto* script = webkit_user_script_new("addEventListener('load', () => window.webkit.messageHandlers.floor.postMessage('call'));",
            WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        webkit_user_script_unref(script);
        return;
    }
    bool throws = g_str_equal(kind, "throw");
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer throws) {
        if (event != WEBKIT_LOAD_FINISHED)
            return;
        webkit_web_view_call_async_javascript_function(view,
            throws ? "document.title = 'called'; throw 0;" : "document.title = 'called'; return null;", -1, nullptr,
            nullptr, nullptr, nullptr, nullptr, nullptr);
    }),
        GINT_TO_POINTER(throws));
}

void activate(GtkApplication* application, gpointer)
{
    GtkWidget* window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(window), "Floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    // Web view settings to try on the floor (bench/run --floor-variants):
    // BENCH_FLOOR_ACCEL=never|always, BENCH_FLOOR_CACHE=viewer|browser.
    GtkWidget* view = webkit_web_view_new();
    if (char const* accel = g_getenv("BENCH_FLOOR_ACCEL")) {
        auto* settings = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
        webkit_settings_set_hardware_acceleration_policy(settings,
            g_str_equal(accel, "always") ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                         : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    if (char const* cache = g_getenv("BENCH_FLOOR_CACHE")) {
        webkit_web_context_set_cache_model(webkit_web_view_get_context(WEBKIT_WEB_VIEW(view)),
            g_str_equal(cache, "viewer") ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER : WEBKIT_CACHE_MODEL_WEB_BROWSER);
    }
    if (char const* bridge = g_getenv("BENCH_FLOOR_BRIDGE"))
        add_bridge(WEBKIT_WEB_VIEW(view), bridge);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), document().c_str(), "about:blank");
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

} // namespace

int main(int argc, char** argv)
{
    GtkApplication* application = gtk_application_new("com.larkspindle.inbox.BenchFloor", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(application, "activate", G_CALLBACK(activate), nullptr);
    int status = g_application_run(G_APPLICATION(application), argc, argv);
    g_object_unref(application);
    return status;
}
