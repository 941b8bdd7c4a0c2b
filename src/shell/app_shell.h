// Process entry and the shell around the page: the compiled-in identity and
// window, the start-up order, and how the process ends (0 when the window is
// closed, 101 with one line on standard error when start-up fails).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace tarnwell {

struct AppIdentity {
    std::string_view product_name;
    std::string_view identifier;
    std::string_view package_name;
};

inline constexpr AppIdentity app_identity {
    .product_name = "Tarnwell",
    .identifier = "com.larkspindle.inbox",
    .package_name = "tarnwell",
};

struct WindowSettings {
    std::string_view label;
    std::string_view document;
    std::string_view title;
    int width;
    int height;
    int min_width;
    int min_height;
};

inline constexpr WindowSettings main_window_settings {
    .label = "main",
    .document = "index.html",
    .title = "Tarnwell",
    .width = 1200,
    .height = 800,
    .min_width = 800,
    .min_height = 600,
};

inline constexpr int icon_size = 32;
using IconPixels = std::array<std::uint8_t, icon_size * icon_size * 4>;

// The window icon: an inbox tray, drawn at compile time into RGBA pixels.
IconPixels const& app_icon_pixels();

// Runs the program; never returns. Accepts "--automation", which
// WebKitWebDriver passes, and mailto: links; a launch while another instance
// runs hands its links to that one's window and ends with status 0.
[[noreturn]] void run(int argc, char** argv);

} // namespace tarnwell
