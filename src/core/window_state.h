// The main window's size and maximized state as the user left them, kept in a
// small key file in the user's state directory, so the next start opens the
// window as it was. The position is not kept: the window manager places new
// windows (and under Wayland the application cannot), and a position saved on
// another monitor layout could put the window out of sight.
#pragma once

#include "result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

struct WindowState {
    int width { 0 };
    int height { 0 };
    bool maximized { false };
    bool operator==(WindowState const&) const = default;
};

struct SizeBounds {
    int min_width;
    int min_height;
    // The work area the window opens on; zero when unknown.
    int max_width { 0 };
    int max_height { 0 };
};

// The key file's text for a state, and the state a text holds (nothing when
// it is not one, or its size is not a size).
std::string window_state_text(WindowState const&);
std::optional<WindowState> parse_window_state(std::string_view text);

// The size to open at: the saved one kept within the bounds, the default
// without one.
WindowState window_state_to_open(std::optional<WindowState> const& saved, WindowState const& fallback, SizeBounds const&);

// `<state dir>/<package>/window.ini`.
std::string window_state_path(std::string_view state_dir, std::string_view package);

std::optional<WindowState> load_window_state(std::string const& path);
// Written to a temporary file and renamed over the old one, so a crash
// mid-write leaves the previous state.
Result<void> save_window_state(std::string const& path, WindowState const&);

} // namespace tarnwell
