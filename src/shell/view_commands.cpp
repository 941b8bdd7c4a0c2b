#include "view_commands.h"

#include "zoom_level.h"

namespace tarnwell {

void register_view_commands(CommandTable& table, WebView& web_view)
{
    table.add("set_zoom_level", CommandMode::Sync, [&web_view](CommandArgs const& args, Responder responder) {
        auto factor = zoom_factor_from(args);
        if (factor.is_error())
            return responder.reject(factor.release_error().message);
        if (auto* view = web_view.view())
            webkit_web_view_set_zoom_level(view, factor.value());
        responder.resolve(nullptr);
    });
}

} // namespace tarnwell
