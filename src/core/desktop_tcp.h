// TCP connections for the IMAP watcher, routed as the desktop's proxy resolver
// says for imap://host:port: directly, or through the SOCKS or HTTP proxy it
// names (GIO speaks the proxy's handshake; TLS stays the watcher's own, over
// the tunnel). Loopback hosts are always reached directly.
#pragma once

#include "result.h"
#include "tls_stream.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnwell {

// The resolver's answer as the routes to try, in order: "direct://" or a proxy
// URL whose scheme GIO can tunnel through (http, socks, socks4, socks4a,
// socks5). Other entries are left out; an answer with none usable is direct.
std::vector<std::string> tcp_routes_for(std::vector<std::string> const& resolver_answer);

// A proxy URL without its user name and password, for diagnostics.
std::string proxy_label(std::string const& proxy);

// Opens the connection by the first route that works. `resolver` null: GIO's default.
Result<imap::UniqueFd> open_tcp_as_the_desktop_routes(std::string const& host, uint16_t port,
    std::chrono::milliseconds timeout, GProxyResolver* resolver = nullptr);

} // namespace tarnwell
