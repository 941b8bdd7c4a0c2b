// Commands that act on the web view itself rather than on an account.
#pragma once

#include "commands.h"
#include "web_view.h"

namespace tarnwell {

// Registers `set_zoom_level` (argument `percent`, 50 to 300; synchronous): the
// zoom of the whole page, mail frames included.
void register_view_commands(CommandTable&, WebView&);

} // namespace tarnwell
