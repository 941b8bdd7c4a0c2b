#include "desktop_notifications.h"

#include "glib_ptr.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tarnwell {

namespace {

// One id for every new-mail notification, so a later burst replaces the
// earlier one instead of piling up.
constexpr char const* k_notification_id = "new-mail";
constexpr char const* k_open_thread = "open-thread";
constexpr char const* k_show_inbox = "show-inbox";

// GLib picks its backend once, when the application registers: the portal
// inside a sandbox (or when asked to), org.gtk.Notifications when a service
// owns that name, else org.freedesktop.Notifications, whose servers may read
// markup in the body. This asks the same questions.
bool portal_in_use()
{
    char const* use_portal = std::getenv("GTK_USE_PORTAL");
    if (use_portal && std::string_view(use_portal) == "1")
        return true;
    std::error_code ignored;
    return std::filesystem::exists("/.flatpak-info", ignored);
}

bool name_has_owner(GDBusConnection* connection, char const* name)
{
    GErrorHolder error;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
        "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, error.out());
    if (!reply)
        return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    return owned;
}

GtkWindow* main_window(GtkApplication* application)
{
    GList* windows = gtk_application_get_windows(application);
    return windows ? GTK_WINDOW(windows->data) : nullptr;
}

} // namespace

void DesktopNotifications::attach(GtkApplication* application)
{
    m_application = application;
    GObjectPtr<GSimpleAction> open_thread(g_simple_action_new(k_open_thread, G_VARIANT_TYPE_STRING));
    g_signal_connect(open_thread.get(), "activate", G_CALLBACK(on_open_thread), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(open_thread.get()));
    GObjectPtr<GSimpleAction> show_inbox(g_simple_action_new(k_show_inbox, nullptr));
    g_signal_connect(show_inbox.get(), "activate", G_CALLBACK(on_show_inbox), this);
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(show_inbox.get()));
}

Result<void> DesktopNotifications::show(NotificationRequest const& request)
{
    if (!m_application || !g_application_get_is_registered(G_APPLICATION(m_application)))
        return make_error("Notifications are not available");
    GObjectPtr<GNotification> notification(g_notification_new(request.title.c_str()));
    if (!request.body.empty()) {
        auto body = body_markup() == BodyMarkup::Read ? escape_notification_markup(request.body) : request.body;
        g_notification_set_body(notification.get(), body.c_str());
    }
    // Without a default action GLib would activate the application itself,
    // which is the shell's "start" signal.
    if (request.thread_id) {
        g_notification_set_default_action_and_target_value(notification.get(),
            (std::string("app.") + k_open_thread).c_str(), g_variant_new_string(request.thread_id->c_str()));
    } else {
        g_notification_set_default_action(notification.get(), (std::string("app.") + k_show_inbox).c_str());
    }
    g_application_send_notification(G_APPLICATION(m_application), k_notification_id, notification.get());
    return {};
}

DesktopNotifications::BodyMarkup DesktopNotifications::body_markup()
{
    if (!m_body_markup) {
        GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(m_application));
        bool plain = portal_in_use() || (bus && name_has_owner(bus, "org.gtk.Notifications"));
        m_body_markup = plain ? BodyMarkup::Ignored : BodyMarkup::Read;
    }
    return *m_body_markup;
}

void DesktopNotifications::on_open_thread(GSimpleAction*, GVariant* parameter, gpointer self)
{
    static_cast<DesktopNotifications*>(self)->activated(std::string(g_variant_get_string(parameter, nullptr)));
}

void DesktopNotifications::on_show_inbox(GSimpleAction*, GVariant*, gpointer self)
{
    static_cast<DesktopNotifications*>(self)->activated(std::nullopt);
}

void DesktopNotifications::activated(std::optional<std::string> thread_id)
{
    if (auto* window = main_window(m_application))
        gtk_window_present(window);
    nlohmann::json payload = nlohmann::json::object();
    payload["threadId"] = thread_id ? nlohmann::json(*thread_id) : nlohmann::json(nullptr);
    m_events.emit("notification-activated", std::move(payload));
}

void register_notification_commands(CommandTable& table, DesktopNotifications& notifications)
{
    table.add("show_notification", CommandMode::Sync, [&notifications](CommandArgs const& args, Responder responder) {
        auto request = parse_notification_request(args);
        if (request.is_error())
            return responder.reject(request.release_error().message);
        responder.answer(notifications.show(request.value()));
    });
}

} // namespace tarnwell
