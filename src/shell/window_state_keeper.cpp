#include "window_state_keeper.h"

#include <cstdio>

namespace tarnwell {

namespace {

constexpr guint k_settle_ms = 500;

constexpr auto k_screen_sized = static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN
    | GDK_WINDOW_STATE_TILED | GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_BOTTOM_TILED
    | GDK_WINDOW_STATE_LEFT_TILED | GDK_WINDOW_STATE_RIGHT_TILED);

// The work area of the monitor new windows open on; nothing when GDK knows none.
std::optional<GdkRectangle> work_area()
{
    GdkDisplay* display = gdk_display_get_default();
    if (!display)
        return std::nullopt;
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor && gdk_display_get_n_monitors(display) > 0)
        monitor = gdk_display_get_monitor(display, 0);
    if (!monitor)
        return std::nullopt;
    GdkRectangle area {};
    gdk_monitor_get_workarea(monitor, &area);
    return area;
}

} // namespace

WindowStateKeeper::~WindowStateKeeper()
{
    if (m_timer != 0)
        g_source_remove(m_timer);
}

void WindowStateKeeper::restore_and_follow(GtkWindow* window, WindowState const& fallback, int min_width, int min_height)
{
    SizeBounds bounds { .min_width = min_width, .min_height = min_height };
    if (auto area = work_area(); area && area->width > 0 && area->height > 0) {
        bounds.max_width = area->width;
        bounds.max_height = area->height;
    }
    m_state = window_state_to_open(load_window_state(m_path), fallback, bounds);
    gtk_window_set_default_size(window, m_state.width, m_state.height);
    if (m_state.maximized)
        gtk_window_maximize(window);

    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWindow* window, GdkEvent*, gpointer self) -> gboolean {
        static_cast<WindowStateKeeper*>(self)->size_changed(window);
        return FALSE;
    }), this);
    g_signal_connect(window, "window-state-event",
        G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
            static_cast<WindowStateKeeper*>(self)->state_changed(event->new_window_state);
            return FALSE;
        }),
        this);
}

void WindowStateKeeper::size_changed(GtkWindow* window)
{
    // The state as it is now: a maximize may configure before it is announced.
    if (GdkWindow* shown = gtk_widget_get_window(GTK_WIDGET(window)))
        m_size_is_the_screens = (gdk_window_get_state(shown) & k_screen_sized) != 0;
    if (m_size_is_the_screens)
        return;
    int width = 0;
    int height = 0;
    gtk_window_get_size(window, &width, &height);
    if (width <= 0 || height <= 0 || (width == m_state.width && height == m_state.height))
        return;
    m_state.width = width;
    m_state.height = height;
    schedule_save();
}

void WindowStateKeeper::state_changed(GdkWindowState state)
{
    m_size_is_the_screens = (state & k_screen_sized) != 0;
    bool maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (maximized == m_state.maximized)
        return;
    m_state.maximized = maximized;
    schedule_save();
}

void WindowStateKeeper::schedule_save()
{
    m_unsaved = true;
    if (m_timer != 0)
        g_source_remove(m_timer);
    m_timer = g_timeout_add(k_settle_ms, +[](gpointer self) -> gboolean {
        auto* keeper = static_cast<WindowStateKeeper*>(self);
        keeper->m_timer = 0;
        keeper->save_now();
        return G_SOURCE_REMOVE;
    }, this);
}

void WindowStateKeeper::save_now()
{
    if (!m_unsaved)
        return;
    m_unsaved = false;
    if (auto saved = save_window_state(m_path, m_state); saved.is_error())
        std::fprintf(stderr, "could not keep the window's size: %s\n", saved.error().message.c_str());
}

} // namespace tarnwell
