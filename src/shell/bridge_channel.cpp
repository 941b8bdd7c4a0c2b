#include "bridge_channel.h"

#include "bridge_requests.h"
#include "glib_ptr.h"
#include "main_thread.h"

#include <optional>
#include <utility>

namespace tarnwell {

namespace {

constexpr char const* k_bridge_world = "tarnwell-bridge";

// Runs in the isolated world of the top frame only. The page's main world
// talks to it through CustomEvents on the shared document, whose details are
// JSON strings (primitives cross worlds unchanged, objects would not):
//   page -> host:  "tarnwell:call"  {kind: "invoke"|"listen"|"unlisten", ...}
//   host -> page:  "tarnwell:reply" {id, ok, value}
//                  "tarnwell:event" {event, payload}
// Calls made while a request is out go together in the next one, each on a
// line of its own; JSON text has line breaks only between tokens, where a
// space means the same. Each document has a key of its own, and a reply
// reaches only the document that made the call: call ids start again with
// every document (a reload, the page again after a crash).
constexpr char const* k_bridge_world_script = R"js((() => {
  const documentKey = crypto.randomUUID();
  const send = (type, text) => document.dispatchEvent(new CustomEvent(type, { detail: text }));
  const refuse = (calls, reason) => {
    for (const call of calls) send("tarnwell:reply", JSON.stringify({ id: call.id, ok: false, value: reason }));
  };
  let queued = [];
  let sending = false;
  const flush = () => {
    if (sending || queued.length === 0) return;
    const calls = queued;
    queued = [];
    sending = true;
    fetch("tarnwell://localhost/bridge", {
      method: "POST",
      headers: { "Tarnwell-Document": documentKey },
      body: calls.map((call) => call.line + "\n").join(""),
    })
      .then(
        async (response) => { if (!response.ok) refuse(calls, await response.text().catch(() => "bridge refused")); },
        (error) => refuse(calls, String(error?.message ?? error)))
      .finally(() => { sending = false; flush(); });
  };
  Object.defineProperty(globalThis, "tarnwellReceive", {
    value: (type, text, key) => { if (type !== "tarnwell:reply" || key === documentKey) send(type, text); },
  });
  document.addEventListener("tarnwell:call", (event) => {
    const text = event.detail;
    if (typeof text !== "string") return;
    let id = null;
    try { id = JSON.parse(text).id ?? null; } catch { id = null; }
    queued.push({ id, line: text.includes("\n") ? text.replaceAll("\n", " ") : text });
    if (queued.length === 1) queueMicrotask(flush);
  });
})();)js";

// Hands one reply or event to the bridge world; the texts arrive as function
// arguments, never pasted into the script. It ends in an exception on
// purpose: WebKit turns a function's value into a JSCValue in this process
// (even when nobody asks for it), which would start a JavaScriptCore VM here;
// an exception comes back as an error text only, and no callback reads it.
constexpr char const* k_deliver_body = R"js(tarnwellReceive(kind, text, key); throw 0;)js";

std::optional<std::string_view> header(SoupMessageHeaders* headers, char const* name)
{
    char const* value = headers ? soup_message_headers_get_one(headers, name) : nullptr;
    return value ? std::optional<std::string_view>(value) : std::nullopt;
}

Result<std::string> read_body(WebKitURISchemeRequest* request)
{
    GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
    std::string body;
    if (!stream)
        return body;
    char buffer[16384];
    for (;;) {
        GErrorHolder error;
        gssize count = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, error.out());
        if (count < 0)
            return make_error(std::string("bridge refused: the request body could not be read: ") + error.message());
        if (count == 0)
            return body;
        body.append(buffer, static_cast<size_t>(count));
    }
}

void finish(WebKitURISchemeRequest* request, int status, std::string const& text)
{
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    g_bytes_unref(bytes);
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(text.size())));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), status == 200 ? "OK" : "Forbidden");
    webkit_uri_scheme_response_set_content_type(response.get(), "text/plain; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

BridgeChannel::BridgeChannel(CommandTable& commands)
    : m_endpoint(commands)
    , m_alive(std::make_shared<BridgeChannel*>(this))
{
}

BridgeChannel::~BridgeChannel() { m_alive.reset(); }

void BridgeChannel::install(WebKitUserContentManager* manager, char const* const* app_pages)
{
    WebKitUserScript* script = webkit_user_script_new_for_world(k_bridge_world_script,
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, k_bridge_world,
        app_pages, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
}

void BridgeChannel::serve(WebKitURISchemeRequest* request, bool app_page_shown)
{
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    auto document = header(headers, k_document_header);
    BridgeRequest facts {
        webkit_uri_scheme_request_get_http_method(request),
        header(headers, "Origin"),
        header(headers, "Referer"),
        document,
        m_view != nullptr && webkit_uri_scheme_request_get_web_view(request) == m_view,
        app_page_shown,
    };
    if (auto refusal = bridge_request_refusal(facts)) {
        finish(request, 403, *refusal);
        return;
    }
    auto body = read_body(request);
    if (body.is_error()) {
        finish(request, 403, body.error().message);
        return;
    }

    std::weak_ptr<BridgeChannel*> alive = m_alive;
    auto reply = [alive, key = std::string(*document)](std::string envelope) {
        auto deliver = [alive, key, envelope = std::move(envelope)] {
            if (auto self = alive.lock())
                (*self)->deliver("tarnwell:reply", envelope, key);
        };
        // Synchronous commands answer before receive returns, on this thread.
        if (g_main_context_is_owner(g_main_context_default()))
            deliver();
        else
            post_to_main(std::move(deliver));
    };
    for (auto call : bridge_calls(body.value()))
        m_endpoint.receive(call, reply);
    finish(request, 200, "");
}

void BridgeChannel::deliver_event(std::string const& name, std::string const& record_json, bool app_page_shown)
{
    if (!m_endpoint.subscriptions().has_listener(name) || !app_page_shown)
        return;
    deliver("tarnwell:event", record_json, "");
}

void BridgeChannel::deliver(char const* kind, std::string const& text, std::string const& document)
{
    if (!m_view)
        return;
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    g_variant_dict_insert(&arguments, "kind", "s", kind);
    g_variant_dict_insert(&arguments, "text", "s", text.c_str());
    g_variant_dict_insert(&arguments, "key", "s", document.c_str());
    webkit_web_view_call_async_javascript_function(m_view, k_deliver_body, -1, g_variant_dict_end(&arguments),
        k_bridge_world, nullptr, nullptr, nullptr, nullptr);
}

} // namespace tarnwell
