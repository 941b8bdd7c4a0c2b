// Follows the desktop's light or dark preference as the Settings portal states
// it (org.freedesktop.appearance color-scheme: 0 none, 1 prefer dark, 2 prefer
// light), which GNOME's dark style and KDE set without touching the GTK
// theme. GTK 3 reads only its theme, so the preference is passed on as GTK's
// "prefer dark theme" setting, which the web view turns into the page's
// prefers-color-scheme; a change applies at once. Without a portal nothing
// changes: the GTK theme decides, as before.
#pragma once

#include "glib_ptr.h"

#include <gio/gio.h>

#include <cstdint>
#include <optional>

namespace tarnwell {

// The color-scheme value in a portal answer, which may come wrapped in one or
// two variants (Read wraps it twice, ReadOne and SettingChanged once).
std::optional<std::uint32_t> color_scheme_in(GVariant* value);

// GTK's prefer-dark setting for a color-scheme value: `desktop_default` (what
// GTK had before) for no preference or a value this build does not know.
bool prefer_dark_for(std::uint32_t color_scheme, bool desktop_default);

class ColorSchemeWatch {
public:
    // Main thread, once GTK is up; `bus` is the application's session bus.
    explicit ColorSchemeWatch(GDBusConnection* bus);
    ~ColorSchemeWatch();

    ColorSchemeWatch(ColorSchemeWatch const&) = delete;
    ColorSchemeWatch& operator=(ColorSchemeWatch const&) = delete;

private:
    void apply(std::uint32_t color_scheme);

    GObjectPtr<GDBusConnection> m_bus;
    GObjectPtr<GCancellable> m_cancellable;
    guint m_subscription { 0 };
    bool m_desktop_default { false };
};

} // namespace tarnwell
