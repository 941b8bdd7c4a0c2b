// mailto: URLs as they are handed to the desktop's mail program: only the
// fields a mail program is meant to prefill survive.
#pragma once

#include <string>
#include <string_view>

namespace tarnwell {

// True when the URL's scheme is mailto (any case).
bool is_mailto_url(std::string_view url);

// The URL with its header fields cut down to to, cc, bcc, subject and body
// (RFC 6068), in their order and encoding; every other field (attach, from,
// in-reply-to, ...) and any fragment is dropped. Field names are compared
// after percent-decoding and without case, so "%61ttach" goes too.
std::string mailto_for_desktop(std::string_view url);

} // namespace tarnwell
