#include "desktop_tcp.h"

#include "glib_ptr.h"

#include <arpa/inet.h>
#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

namespace tarnwell {

namespace {

constexpr std::string_view k_direct = "direct://";

// Schemes GIO has a GProxy for that give a plain tunnel. An https:// proxy
// would wrap the stream in GIO's TLS, which the watcher's OpenSSL cannot use.
constexpr std::array<std::string_view, 5> k_tunnels { "http://", "socks://", "socks4://", "socks4a://", "socks5://" };

bool is_tunnel(std::string_view entry)
{
    for (auto scheme : k_tunnels) {
        if (entry.starts_with(scheme) && entry.size() > scheme.size())
            return true;
    }
    return false;
}

bool is_loopback(std::string const& host)
{
    if (host == "localhost" || host.ends_with(".localhost"))
        return true;
    in_addr v4 {};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6 {};
    return inet_pton(AF_INET6, host.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

std::string service_uri(std::string const& host, uint16_t port)
{
    bool v6 = host.find(':') != std::string::npos;
    return "imap://" + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::vector<std::string> resolver_answer(GProxyResolver* resolver, std::string const& uri)
{
    GErrorHolder error;
    std::unique_ptr<char*, decltype(&g_strfreev)> answer(
        g_proxy_resolver_lookup(resolver, uri.c_str(), nullptr, error.out()), g_strfreev);
    std::vector<std::string> entries;
    for (char** entry = answer ? answer.get() : nullptr; entry && *entry; ++entry)
        entries.emplace_back(*entry);
    return entries;
}

// Through one proxy: GSocketClient connects to it and runs its handshake for
// the service's name, which the proxy resolves (the name may be known only there).
Result<imap::UniqueFd> open_through(std::string const& proxy, std::string const& uri, uint16_t port,
    std::chrono::milliseconds timeout)
{
    GObjectPtr<GSocketClient> client(g_socket_client_new());
    GObjectPtr<GProxyResolver> only_this(g_simple_proxy_resolver_new(proxy.c_str(), nullptr));
    g_socket_client_set_proxy_resolver(client.get(), only_this.get());
    auto seconds = std::chrono::ceil<std::chrono::seconds>(timeout).count();
    g_socket_client_set_timeout(client.get(), static_cast<guint>(seconds > 0 ? seconds : 1));
    GErrorHolder error;
    GObjectPtr<GSocketConnection> connection(
        g_socket_client_connect_to_uri(client.get(), uri.c_str(), port, nullptr, error.out()));
    if (!connection)
        return make_error(error.get() ? error.get()->message : "unknown error");
    GSocket* socket = g_socket_connection_get_socket(connection.get());
    int fd = socket ? fcntl(g_socket_get_fd(socket), F_DUPFD_CLOEXEC, 0) : -1;
    if (fd < 0)
        return make_error(std::string("could not take over the socket: ") + std::strerror(errno));
    // The duplicate stays open when GIO closes its own descriptor with the connection.
    return imap::UniqueFd(fd);
}

} // namespace

std::vector<std::string> tcp_routes_for(std::vector<std::string> const& resolver_answer)
{
    std::vector<std::string> routes;
    for (auto const& entry : resolver_answer) {
        if (entry == k_direct || is_tunnel(entry))
            routes.push_back(entry);
    }
    if (routes.empty())
        routes.emplace_back(k_direct);
    return routes;
}

std::string proxy_label(std::string const& proxy)
{
    auto start = proxy.find("://");
    auto at = proxy.rfind('@');
    if (start == std::string::npos || at == std::string::npos || at < start)
        return proxy;
    return proxy.substr(0, start + 3) + proxy.substr(at + 1);
}

Result<imap::UniqueFd> open_tcp_as_the_desktop_routes(std::string const& host, uint16_t port,
    std::chrono::milliseconds timeout, GProxyResolver* resolver)
{
    if (is_loopback(host))
        return imap::connect_tcp_direct(host, port, timeout);
    auto uri = service_uri(host, port);
    auto routes = tcp_routes_for(resolver_answer(resolver ? resolver : g_proxy_resolver_get_default(), uri));
    std::string failures;
    for (auto const& route : routes) {
        auto opened = route == k_direct ? imap::connect_tcp_direct(host, port, timeout) : open_through(route, uri, port, timeout);
        if (!opened.is_error())
            return opened;
        if (!failures.empty())
            failures += "; ";
        failures += route == k_direct ? opened.error().message
                                      : "through the proxy " + proxy_label(route) + ": " + opened.error().message;
    }
    return make_error(failures);
}

} // namespace tarnwell
