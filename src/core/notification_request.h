// What the page may ask the desktop to show: the arguments of
// `show_notification`, checked and cleaned before anything reaches the
// notification service. No GTK; the shell shows the result.
#pragma once

#include "commands.h"
#include "result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Characters (code points), not bytes: what a notification shows.
inline constexpr std::size_t notification_title_limit = 200;
inline constexpr std::size_t notification_body_limit = 1000;
inline constexpr std::size_t notification_thread_id_limit = 64;

struct NotificationRequest {
    std::string title;
    std::string body;
    // The thread a click opens; none opens the inbox.
    std::optional<std::string> thread_id;
};

// `title` (string, 1..200 characters), `body` (string, up to 1000) and
// optional `threadId` (letters, digits, "-" and "_", up to 64). Texts are
// plain: control characters become spaces, and leading or trailing white
// space goes. Errors name the command and the key.
Result<NotificationRequest> parse_notification_request(CommandArgs const& args);

// Replaces every control character (C0, DEL, C1) with a space and trims
// white space at both ends. Valid UTF-8 in, valid UTF-8 out.
std::string plain_notification_text(std::string_view text);

// The number of code points of valid UTF-8 text.
std::size_t count_code_points(std::string_view text);

// Body text for a notification service that reads its body as markup: "&",
// "<" and ">" become entities, so a subject shows as the text it is.
std::string escape_notification_markup(std::string_view text);

} // namespace tarnwell
