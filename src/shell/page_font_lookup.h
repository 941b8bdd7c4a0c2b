// What a fontconfig configuration answers for the page's font families: the
// sans face they fall back to, and which of them the system lacks.
#pragma once

#include "font_aliases.h"

#include <fontconfig/fontconfig.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// The family of the face `sans-serif` matches; `config` null is the current
// configuration.
std::optional<std::string> sans_face(FcConfig* config);

// The page's families (`page_font_families`) that `config` has no face of.
std::vector<MissingFamily> missing_page_families(FcConfig* config, std::string const& sans_face);

} // namespace tarnwell
