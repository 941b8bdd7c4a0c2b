#include "url_opener.h"

#include "glib_ptr.h"
#include "mailto.h"
#include "web_process_options.h"

#include <gio/gio.h>

#include <array>
#include <cctype>

namespace tarnwell {

namespace {

// The scheme of an absolute URL (RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":"),
// lower-cased; empty when the text does not start with one.
std::string scheme_of(std::string_view url)
{
    std::string scheme;
    for (char c : url) {
        auto byte = static_cast<unsigned char>(c);
        if (c == ':')
            return scheme;
        bool allowed = std::isalpha(byte) || (!scheme.empty() && (std::isdigit(byte) || c == '+' || c == '-' || c == '.'));
        if (!allowed)
            return {};
        scheme += static_cast<char>(std::tolower(byte));
    }
    return {};
}

Error out_of_scope(std::string const& url)
{
    return make_error("URL is outside the opener's scope (mailto, tel, http, https): " + url);
}

} // namespace

bool url_in_opener_scope(std::string_view url)
{
    static constexpr std::array<std::string_view, 4> admitted { "mailto", "tel", "http", "https" };
    auto scheme = scheme_of(url);
    for (auto allowed : admitted) {
        if (scheme == allowed)
            return true;
    }
    return false;
}

bool is_app_url(std::string_view url)
{
    if (!url.starts_with(app_origin))
        return false;
    auto rest = url.substr(app_origin.size());
    return rest.empty() || rest.front() == '/';
}

bool navigation_allowed(std::string_view url)
{
    if (is_app_url(url))
        return true;
    for (std::string_view empty : { "about:blank", "about:srcdoc" }) {
        if (url == empty || (url.starts_with(empty) && (url[empty.size()] == '#' || url[empty.size()] == '?')))
            return true;
    }
    return false;
}

Result<void> open_url_with_default_handler(std::string const& url)
{
    return open_url_with(url, std::nullopt);
}

Result<void> open_url_with(std::string const& given, std::optional<std::string> const& application)
{
    if (!url_in_opener_scope(given))
        return out_of_scope(given);
    // A mail link may ask the mail program to attach a file or set a sender;
    // only what a mail program is meant to prefill goes on.
    std::string const url = is_mailto_url(given) ? mailto_for_desktop(given) : given;

    GErrorHolder error;
    auto context = launch_context_for_opened_program();
    if (!application) {
        if (!g_app_info_launch_default_for_uri(url.c_str(), context.get(), error.out()))
            return make_error(std::string("Failed to open URL: ") + error.message());
        return {};
    }

    // Only installed applications can be named; the text is never run as a
    // command line.
    GList* all = g_app_info_get_all();
    GObjectPtr<GAppInfo> chosen;
    for (GList* item = all; item; item = item->next) {
        auto* info = G_APP_INFO(item->data);
        std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
        std::string name = g_app_info_get_name(info) ? g_app_info_get_name(info) : "";
        if (!chosen && (id == *application || id == *application + ".desktop" || name == *application))
            chosen = GObjectPtr<GAppInfo>::ref(info);
    }
    g_list_free_full(all, g_object_unref);
    if (!chosen)
        return make_error("Failed to open URL: no application named " + *application);

    GList uris { const_cast<char*>(url.c_str()), nullptr, nullptr };
    if (!g_app_info_launch_uris(chosen.get(), &uris, context.get(), error.out()))
        return make_error(std::string("Failed to open URL: ") + error.message());
    return {};
}

void register_shell_commands(CommandTable& table, AppContext&)
{
    table.add("open_url", CommandMode::Async, [](CommandArgs const& args, Responder responder) {
        responder.answer([&]() -> Result<void> {
            auto url = TRY(args.require_string("open_url", "url"));
            auto application = TRY(args.optional_string("open_url", "with"));
            return open_url_with(url, application);
        }());
    });
}

} // namespace tarnwell
