// The URL opener: hands mailto, tel, http and https URLs to the desktop's
// default handler (through GIO), and refuses everything else.
#pragma once

#include "app_context.h"
#include "commands.h"
#include "result.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// True when the URL's scheme is mailto, tel, http or https (any case).
bool url_in_opener_scope(std::string_view url);

// Checks the scope, then launches the default handler for the URL's scheme. A
// mailto: URL goes with its to, cc, bcc, subject and body fields only.
// Answers once the handler has been started; does not wait for it.
Result<void> open_url_with_default_handler(std::string const& url);

// Same, with an installed application named by desktop id ("firefox-esr",
// "firefox-esr.desktop") or display name instead of the default handler.
Result<void> open_url_with(std::string const& url, std::optional<std::string> const& application);

// The page's own origin, served from the asset table.
inline constexpr std::string_view app_origin = "tarnwell://localhost";

// True for a URL on the page's own origin ("tarnwell://localhost/...").
bool is_app_url(std::string_view url);

// Navigation rule of the web view: any frame may load the page's own origin
// and the empty documents about:blank and about:srcdoc (mail frames); every
// other destination is refused. Links leave through open_url instead.
bool navigation_allowed(std::string_view url);

// Registers `open_url` (arguments `url`, optional `with`; asynchronous).
void register_shell_commands(CommandTable&, AppContext&);

} // namespace tarnwell
