#include "color_scheme_watch.h"

#include <gtk/gtk.h>

#include <cstring>

namespace tarnwell {

namespace {

constexpr char const* k_portal = "org.freedesktop.portal.Desktop";
constexpr char const* k_portal_path = "/org/freedesktop/portal/desktop";
constexpr char const* k_settings = "org.freedesktop.portal.Settings";
constexpr char const* k_namespace = "org.freedesktop.appearance";
constexpr char const* k_key = "color-scheme";

constexpr std::uint32_t k_prefer_dark = 1;
constexpr std::uint32_t k_prefer_light = 2;

using VariantPtr = std::unique_ptr<GVariant, decltype(&g_variant_unref)>;

} // namespace

std::optional<std::uint32_t> color_scheme_in(GVariant* value)
{
    if (!value)
        return std::nullopt;
    VariantPtr held(g_variant_ref(value), g_variant_unref);
    // At most two wrappings; anything deeper is not a portal's answer.
    for (int depth = 0; depth < 2 && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT); ++depth)
        held.reset(g_variant_get_variant(held.get()));
    if (!g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32))
        return std::nullopt;
    return g_variant_get_uint32(held.get());
}

bool prefer_dark_for(std::uint32_t color_scheme, bool desktop_default)
{
    if (color_scheme == k_prefer_dark)
        return true;
    if (color_scheme == k_prefer_light)
        return false;
    return desktop_default;
}

ColorSchemeWatch::ColorSchemeWatch(GDBusConnection* bus)
    : m_bus(GObjectPtr<GDBusConnection>::ref(bus))
    , m_cancellable(g_cancellable_new())
{
    if (!m_bus)
        return;
    gboolean prefer_dark = FALSE;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark, nullptr);
    m_desktop_default = prefer_dark != FALSE;

    m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), k_portal, k_settings, "SettingChanged", k_portal_path,
        k_namespace, G_DBUS_SIGNAL_FLAGS_NONE,
        +[](GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer self) {
            char const* name_space = nullptr;
            char const* key = nullptr;
            GVariant* value = nullptr;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
                return;
            g_variant_get(parameters, "(&s&sv)", &name_space, &key, &value);
            VariantPtr held(value, g_variant_unref);
            if (std::strcmp(key, k_key) != 0)
                return;
            if (auto scheme = color_scheme_in(held.get()))
                static_cast<ColorSchemeWatch*>(self)->apply(*scheme);
        },
        this, nullptr);

    // Asked without waiting: the answer comes long before the page's first
    // frame, and a desktop without a portal answers with an error at once.
    g_dbus_connection_call(m_bus.get(), k_portal, k_portal_path, k_settings, "Read", g_variant_new("(ss)", k_namespace, k_key),
        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable.get(),
        +[](GObject* source, GAsyncResult* result, gpointer self) {
            GErrorHolder error;
            GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, error.out());
            if (!answer)
                return; // no portal, or cancelled with the watch
            VariantPtr held(answer, g_variant_unref);
            VariantPtr value(g_variant_get_child_value(held.get(), 0), g_variant_unref);
            if (auto scheme = color_scheme_in(value.get()))
                static_cast<ColorSchemeWatch*>(self)->apply(*scheme);
        },
        this);
}

ColorSchemeWatch::~ColorSchemeWatch()
{
    g_cancellable_cancel(m_cancellable.get());
    if (m_subscription != 0)
        g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
}

void ColorSchemeWatch::apply(std::uint32_t color_scheme)
{
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
        prefer_dark_for(color_scheme, m_desktop_default) ? TRUE : FALSE, nullptr);
}

} // namespace tarnwell
