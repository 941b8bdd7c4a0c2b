// The proxy the desktop names for a URL, asked of GIO's default resolver: the
// one the web view's network stack asks too (GNOME's proxy settings, libproxy,
// or the https_proxy / no_proxy environment, whichever the desktop uses), so
// the host's own requests leave the machine the same way as the page's.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwell {

// libcurl's proxy option for the resolver's answer, an ordered list of
// "direct://" and proxy URLs: "" for a direct connection, the first proxy
// libcurl can speak to otherwise ("socks://" is SOCKS5 with names resolved by
// the proxy). Nothing when no entry is usable: libcurl's own rule stands.
std::optional<std::string> curl_proxy_for(std::vector<std::string> const& resolver_answer);

// The resolver's answer for `url`, as libcurl's proxy option. Nothing when the
// resolver fails. Blocks while the resolver looks (a PAC script may be fetched).
std::optional<std::string> desktop_curl_proxy(std::string const& url);

} // namespace tarnwell
