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

// A family of the page's style sheet that this system lacks.
struct MissingFamily {
    std::string name;
    // Whether the system's fallback families that its substitution appends may
    // be dropped: true when none of them names a face of the sans family, so
    // the face matched stays the same.
    bool drop_fallbacks = false;
};

// The configuration text. `system_config` is the file the system's fontconfig
// reads (included, missing or not); `missing` are aliased to `sans_face`.
std::string font_alias_config(std::string_view system_config, std::string_view sans_face, std::span<MissingFamily const> missing);

} // namespace tarnwell
