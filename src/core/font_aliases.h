// The web view's fontconfig file: the system's configuration, included, and
// the page's font families this system lacks as strong aliases of its sans
// face. Each family missing from the system otherwise costs a walk over every
// installed font for every font lookup of the page.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tarnwell {

// Families the page's style sheet names before its generic `sans-serif`, with
// the ones WebKit asks for behind `system-ui`.
inline constexpr std::string_view page_font_families[] = {
    "-apple-system", "BlinkMacSystemFont", "Segoe UI", "system-ui", "Cantarell",
};

// The configuration text. `system_config` is the file the system's fontconfig
// reads (included, missing or not); `missing` are aliased to `sans_face`.
std::string font_alias_config(std::string_view system_config, std::string_view sans_face, std::span<std::string const> missing);

} // namespace tarnwell
