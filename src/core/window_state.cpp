#include "window_state.h"

#include "glib_ptr.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <algorithm>

namespace tarnwell {

namespace {

constexpr char const* k_group = "window";
// Beyond any screen: a larger value is a damaged file, not a size.
constexpr int k_largest = 32768;

} // namespace

std::string window_state_text(WindowState const& state)
{
    return "[window]\nwidth=" + std::to_string(state.width) + "\nheight=" + std::to_string(state.height)
        + "\nmaximized=" + (state.maximized ? "true" : "false") + "\n";
}

std::optional<WindowState> parse_window_state(std::string_view text)
{
    std::unique_ptr<GKeyFile, decltype(&g_key_file_unref)> file(g_key_file_new(), g_key_file_unref);
    if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
        return std::nullopt;
    GErrorHolder width_error;
    GErrorHolder height_error;
    WindowState state;
    state.width = g_key_file_get_integer(file.get(), k_group, "width", width_error.out());
    state.height = g_key_file_get_integer(file.get(), k_group, "height", height_error.out());
    if (width_error.get() || height_error.get())
        return std::nullopt;
    if (state.width <= 0 || state.height <= 0 || state.width > k_largest || state.height > k_largest)
        return std::nullopt;
    // A missing or unreadable flag reads as not maximized.
    state.maximized = g_key_file_get_boolean(file.get(), k_group, "maximized", nullptr) == TRUE;
    return state;
}

WindowState window_state_to_open(std::optional<WindowState> const& saved, WindowState const& fallback, SizeBounds const& bounds)
{
    if (!saved)
        return fallback;
    auto fit = [](int size, int minimum, int maximum) {
        if (maximum > 0)
            size = std::min(size, maximum);
        return std::max(size, minimum);
    };
    return WindowState {
        .width = fit(saved->width, bounds.min_width, bounds.max_width),
        .height = fit(saved->height, bounds.min_height, bounds.max_height),
        .maximized = saved->maximized,
    };
}

std::string window_state_path(std::string_view state_dir, std::string_view package)
{
    return std::string(state_dir) + "/" + std::string(package) + "/window.ini";
}

std::optional<WindowState> load_window_state(std::string const& path)
{
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr))
        return std::nullopt;
    GCharPtr held(contents);
    return parse_window_state(std::string_view(contents, length));
}

Result<void> save_window_state(std::string const& path, WindowState const& state)
{
    GCharPtr dir(g_path_get_dirname(path.c_str()));
    if (g_mkdir_with_parents(dir.get(), 0700) != 0)
        return make_error("could not create " + std::string(dir.get()));
    auto text = window_state_text(state);
    GErrorHolder error;
    // g_file_set_contents writes a temporary file and renames it into place.
    if (!g_file_set_contents(path.c_str(), text.c_str(), static_cast<gssize>(text.size()), error.out()))
        return make_error(error.get() ? error.get()->message : "could not write " + path);
    return {};
}

} // namespace tarnwell
