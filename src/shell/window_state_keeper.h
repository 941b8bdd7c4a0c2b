// Opens the main window at the size and maximized state the user left it in,
// and follows both: each change is written a moment after it settles (so a
// crash or a killed process keeps it too), and once more as the application ends.
#pragma once

#include "window_state.h"

#include <gtk/gtk.h>

#include <string>

namespace tarnwell {

class WindowStateKeeper {
public:
    explicit WindowStateKeeper(std::string path) : m_path(std::move(path)) {}
    ~WindowStateKeeper();

    WindowStateKeeper(WindowStateKeeper const&) = delete;
    WindowStateKeeper& operator=(WindowStateKeeper const&) = delete;

    // Before the window is shown: its size and maximized state as saved,
    // `fallback` without a saved state; then follows its changes. Main thread.
    void restore_and_follow(GtkWindow*, WindowState const& fallback, int min_width, int min_height);

    // Writes a change not written yet.
    void save_now();

private:
    void size_changed(GtkWindow*);
    void state_changed(GdkWindowState);
    void schedule_save();

    std::string m_path;
    WindowState m_state;
    // Maximized, full screen or tiled: the size then is the screen's, not the user's.
    bool m_size_is_the_screens { false };
    bool m_unsaved { false };
    guint m_timer { 0 };
};

} // namespace tarnwell
