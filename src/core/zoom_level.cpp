#include "zoom_level.h"

#include <cmath>

namespace tarnwell {

Result<double> zoom_factor_from(CommandArgs const& args)
{
    auto const& raw = args.raw();
    auto error = [](std::string what) {
        return make_error("invalid args `percent` for command `set_zoom_level`: " + what);
    };
    if (!raw.is_object() || !raw.contains("percent"))
        return error("missing required key");
    auto const& percent = raw.at("percent");
    if (!percent.is_number())
        return error("expected a number");
    double value = percent.get<double>();
    if (!std::isfinite(value) || value < min_zoom_percent || value > max_zoom_percent)
        return error("must be between " + std::to_string(min_zoom_percent) + " and " + std::to_string(max_zoom_percent));
    return value / 100.0;
}

} // namespace tarnwell
