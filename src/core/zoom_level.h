// The argument of `set_zoom_level`: the page zoom in percent, checked here so
// the shell only applies a factor.
#pragma once

#include "commands.h"
#include "result.h"

namespace tarnwell {

inline constexpr int min_zoom_percent = 50;
inline constexpr int max_zoom_percent = 300;

// The web view's zoom factor (1.0 for 100 %) for the call's `percent`, a number
// from 50 to 300; anything else is an error naming the command and the key.
Result<double> zoom_factor_from(CommandArgs const& args);

} // namespace tarnwell
