// The program's command line: "--automation" (passed by WebKitWebDriver) and
// mailto: links (passed by the desktop when Tarnwell is the mail handler).
// Anything else is refused, so a typo never starts a window silently.
#pragma once

#include "result.h"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwell {

// Longer links are refused. The kernel already caps one argument at 128 KiB;
// the page bounds each field of the message far below this.
inline constexpr std::size_t max_mailto_link_bytes = 64 * 1024;

struct LaunchArguments {
    bool automation { false };
    std::vector<std::string> mailto_links;
};

// True for a mailto: URL (scheme in any case) of at most max_mailto_link_bytes
// that holds no control characters; a link is otherwise taken as it is and
// parsed by the page.
bool is_mailto_link(std::string_view text);

// `arguments` without the program name. Errors name the refused argument.
Result<LaunchArguments> parse_launch_arguments(std::span<char const* const> arguments);

} // namespace tarnwell
