// Desktop notifications through GLib's GNotification, which reaches the
// desktop's notification service over D-Bus (org.gtk.Notifications on GNOME,
// org.freedesktop.Notifications elsewhere). A click on a notification raises
// the main window and tells the page which thread to open, through the event
// `notification-activated` ({"threadId": id or null}). Main thread only.
#pragma once

#include "commands.h"
#include "event_sink.h"
#include "notification_request.h"
#include "result.h"

#include <gtk/gtk.h>

#include <optional>

namespace tarnwell {

class DesktopNotifications {
public:
    explicit DesktopNotifications(EventSink& events) : m_events(events) {}

    DesktopNotifications(DesktopNotifications const&) = delete;
    DesktopNotifications& operator=(DesktopNotifications const&) = delete;

    // Adds the click actions to the application. Called once, before it runs;
    // the application outlives this object's use.
    void attach(GtkApplication* application);

    // Shows the request as the one new-mail notification, replacing the one
    // shown before. Fails while no registered application is attached.
    Result<void> show(NotificationRequest const& request);

private:
    enum class BodyMarkup {
        Read,    // the freedesktop service may read the body as markup
        Ignored, // GNOME's and the portal's services show it as text
    };

    static void on_open_thread(GSimpleAction*, GVariant* parameter, gpointer self);
    static void on_show_inbox(GSimpleAction*, GVariant*, gpointer self);
    void activated(std::optional<std::string> thread_id);
    BodyMarkup body_markup();

    EventSink& m_events;
    GtkApplication* m_application { nullptr };
    std::optional<BodyMarkup> m_body_markup;
};

// Registers `show_notification` (`title`, `body`, optional `threadId`;
// synchronous, as GApplication is used on the main thread only).
void register_notification_commands(CommandTable&, DesktopNotifications&);

} // namespace tarnwell
