// The IMAP watcher's connections routed as the desktop's proxy resolver says:
// the routes taken from its answer, and the real watcher through a SOCKS5 and
// an HTTP proxy double to a scripted TLS IMAP server whose name only the proxy
// can resolve, the TLS handshake and its name check staying the watcher's own.
#include "desktop_tcp.h"
#include "gnome_settings_child.h"
#include "glib_ptr.h"
#include "imap_test_server.h"
#include "watcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace imap_test;
using tarnwell::testing_support::run_with_gnome_settings;
using tarnwell::GObjectPtr;
using tarnwell::IdleStopFlag;
using tarnwell::Result;

namespace {

[[maybe_unused]] auto* const certificates = ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

TEST(TcpRoutesFor, KeepsDirectAndTunnellingProxiesInTheirOrder)
{
    struct Case {
        std::vector<std::string> answer;
        std::vector<std::string> routes;
    };
    std::vector<Case> const cases = {
        { { "direct://" }, { "direct://" } },
        { { "socks5://p.example:1080", "direct://" }, { "socks5://p.example:1080", "direct://" } },
        { { "http://p.example:3128" }, { "http://p.example:3128" } },
        { { "socks://p.example:1080" }, { "socks://p.example:1080" } },
        { { "socks4a://a.example:1", "socks4://b.example:2" }, { "socks4a://a.example:1", "socks4://b.example:2" } },
        // GIO's TLS to the proxy would leave no plain socket for OpenSSL.
        { { "https://p.example:443", "http://q.example:3128" }, { "http://q.example:3128" } },
        { { "https://p.example:443" }, { "direct://" } },
        { { "pac+http://wpad/wpad.dat", "ftp://p.example:21", "http://" }, { "direct://" } },
        { {}, { "direct://" } },
    };
    for (auto const& [answer, routes] : cases)
        EXPECT_EQ(tarnwell::tcp_routes_for(answer), routes) << ::testing::PrintToString(answer);
}

TEST(ProxyLabel, LeavesOutTheCredentials)
{
    EXPECT_EQ(tarnwell::proxy_label("socks5://ann:s3cret@p.example:1080"), "socks5://p.example:1080");
    EXPECT_EQ(tarnwell::proxy_label("http://p.example:3128"), "http://p.example:3128");
}

enum class ProxyKind {
    Socks5,
    HttpConnect,
};

// A proxy double that takes every tunnel request, records the host and port
// asked for, and relays the bytes to one fixed loopback port.
class TunnelProxy {
public:
    TunnelProxy(ProxyKind kind, uint16_t target_port) : m_kind(kind), m_target_port(target_port)
    {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 8);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~TunnelProxy()
    {
        m_stopping = true;
        m_acceptor.join();
        ::close(m_listener);
        for (auto& thread : m_tunnels)
            thread.join();
    }

    std::string url() const
    {
        return std::string(m_kind == ProxyKind::Socks5 ? "socks5" : "http") + "://127.0.0.1:" + std::to_string(m_port);
    }

    std::vector<std::string> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void accept_loop()
    {
        while (!m_stopping) {
            pollfd entry { .fd = m_listener, .events = POLLIN, .revents = 0 };
            if (poll(&entry, 1, 50) <= 0)
                continue;
            int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_tunnels.emplace_back([this, client] { tunnel(client); });
        }
    }

    static bool read_exact(int fd, void* into, size_t count)
    {
        auto* bytes = static_cast<unsigned char*>(into);
        while (count > 0) {
            auto got = ::recv(fd, bytes, count, 0);
            if (got <= 0)
                return false;
            bytes += got;
            count -= static_cast<size_t>(got);
        }
        return true;
    }

    static void send_all(int fd, std::string_view bytes) { (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); }

    // The SOCKS5 greeting (no authentication) and a CONNECT by name or address.
    std::optional<std::string> socks5_request(int client)
    {
        unsigned char head[2];
        if (!read_exact(client, head, 2) || head[0] != 5)
            return std::nullopt;
        std::string methods(head[1], '\0');
        if (!read_exact(client, methods.data(), methods.size()))
            return std::nullopt;
        send_all(client, std::string("\x05\x00", 2));
        unsigned char request[4];
        if (!read_exact(client, request, 4) || request[1] != 1)
            return std::nullopt;
        std::string host;
        if (request[3] == 3) {
            unsigned char length = 0;
            if (!read_exact(client, &length, 1))
                return std::nullopt;
            host.resize(length);
            if (!read_exact(client, host.data(), length))
                return std::nullopt;
        } else if (request[3] == 1) {
            unsigned char v4[4];
            if (!read_exact(client, v4, 4))
                return std::nullopt;
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, v4, text, sizeof text);
            host = text;
        } else {
            return std::nullopt;
        }
        unsigned char port[2];
        if (!read_exact(client, port, 2))
            return std::nullopt;
        send_all(client, std::string("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
        return host + ":" + std::to_string(port[0] * 256 + port[1]);
    }

    // "CONNECT host:port HTTP/1.1", its header lines, then 200.
    std::optional<std::string> connect_request(int client)
    {
        std::string head;
        char byte = 0;
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
            if (::recv(client, &byte, 1, 0) != 1)
                return std::nullopt;
            head.push_back(byte);
        }
        if (!head.starts_with("CONNECT "))
            return std::nullopt;
        auto target = head.substr(8, head.find(' ', 8) - 8);
        send_all(client, "HTTP/1.1 200 Connection established\r\n\r\n");
        return target;
    }

    void tunnel(int client)
    {
        auto target = m_kind == ProxyKind::Socks5 ? socks5_request(client) : connect_request(client);
        if (!target) {
            ::close(client);
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_requests.push_back(*target);
        }
        int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_target_port);
        if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            relay(client, server);
        ::close(server);
        ::close(client);
    }

    void relay(int a, int b)
    {
        char buffer[16384];
        while (!m_stopping) {
            pollfd entries[2] = { { .fd = a, .events = POLLIN, .revents = 0 }, { .fd = b, .events = POLLIN, .revents = 0 } };
            if (poll(entries, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(entries[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                auto got = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
                if (got <= 0)
                    return;
                send_all(entries[1 - i].fd, std::string_view(buffer, static_cast<size_t>(got)));
            }
        }
    }

    ProxyKind m_kind;
    uint16_t m_target_port;
    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::thread m_acceptor;
    std::vector<std::thread> m_tunnels;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
};

// The real watcher loop with the desktop's routing, asking `resolver`.
void watch_through(GProxyResolver* resolver, std::string const& host, uint16_t port, IdleStopFlag const& flag,
    Recorder& recorder)
{
    tarnwell::imap::IdleLoopOptions options;
    options.host = host;
    options.port = port;
    options.failure_pause = 60s;
    options.command_timeout = 5s;
    options.open_tcp = [resolver](std::string const& to, uint16_t at, std::chrono::milliseconds timeout) {
        return tarnwell::open_tcp_as_the_desktop_routes(to, at, timeout, resolver);
    };
    options.sleep = [flag](std::chrono::milliseconds) { flag.set(); };
    tarnwell::imap::run_idle_loop(recorder, "me@example.com", flag,
        [] { return Result<std::string>(std::string("ya29.test-token")); }, options,
        [&recorder](std::string const& line) { recorder.log(line); });
}

TEST(DesktopTcp, TheWatcherReachesAServerKnownOnlyToTheProxyThroughSocks5AndHttp)
{
    for (auto kind : { ProxyKind::Socks5, ProxyKind::HttpConnect }) {
        SCOPED_TRACE(kind == ProxyKind::Socks5 ? "SOCKS5" : "HTTP CONNECT");
        Gate release;
        // Its certificate names elsewhere.example, which resolves nowhere here.
        ScriptedServer server(
            [&](Session& session) {
                session.login_and_idle();
                session.idle_until(release);
                (void)session.closes_within(100ms);
            },
            CertKind::WrongName);
        TunnelProxy proxy(kind, server.port());
        GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(proxy.url().c_str(), nullptr));
        IdleStopFlag flag;
        Recorder recorder;
        std::thread watcher([&] { watch_through(resolver.get(), "elsewhere.example", 993, flag, recorder); });
        bool connected = recorder.wait_for_line("[imap-idle] connected, entering IDLE");
        flag.set();
        release.open();
        watcher.join();
        ASSERT_TRUE(connected) << ::testing::PrintToString(recorder.lines());
        EXPECT_EQ(proxy.requests(), std::vector<std::string> { "elsewhere.example:993" });
        // The transcript waits for the session's end, which records its server name.
        EXPECT_EQ(server.transcript(0)[0], "A1 AUTHENTICATE XOAUTH2");
        EXPECT_EQ(server.server_name(0), "elsewhere.example");
    }
}

TEST(DesktopTcp, LoopbackIsReachedDirectlyWhateverTheResolverSays)
{
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.login_and_idle();
        session.idle_until(release);
        (void)session.closes_within(100ms);
    });
    TunnelProxy proxy(ProxyKind::Socks5, server.port());
    GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new(proxy.url().c_str(), nullptr));
    IdleStopFlag flag;
    Recorder recorder;
    std::thread watcher([&] { watch_through(resolver.get(), "127.0.0.1", server.port(), flag, recorder); });
    bool connected = recorder.wait_for_line("[imap-idle] connected, entering IDLE");
    flag.set();
    release.open();
    watcher.join();
    EXPECT_TRUE(connected) << ::testing::PrintToString(recorder.lines());
    EXPECT_TRUE(proxy.requests().empty());
}

TEST(DesktopTcp, AProxyThatRefusesIsNamedWithoutItsCredentialsAndNothingGoesDirect)
{
    // Nothing listens on the proxy's port.
    GObjectPtr<GProxyResolver> resolver(g_simple_proxy_resolver_new("socks5://ann:s3cret@127.0.0.1:1", nullptr));
    auto opened = tarnwell::open_tcp_as_the_desktop_routes("imap.tarnwell.invalid", 993, 5s, resolver.get());
    ASSERT_TRUE(opened.is_error());
    auto const& message = opened.error().message;
    EXPECT_TRUE(message.starts_with("through the proxy socks5://127.0.0.1:1: ")) << message;
    EXPECT_EQ(message.find("s3cret"), std::string::npos) << message;
}

} // namespace

// GNOME's proxy settings as a user sets them (a SOCKS host), read through GIO's
// default resolver in a child process whose settings are a keyfile of its own.
TEST(DesktopTcp, TheWatcherFollowsTheSocksProxyOfGnomeSettings)
{
    // The child trusts a test CA of its own, added to the system's bundle.
    auto child = run_with_gnome_settings("tarnwell-imap-proxy", "-u SSL_CERT_FILE", "TARNWELL_IMAP_PROXY_CHILD", "DesktopTcpChild.*");
    ASSERT_TRUE(child.exited_cleanly) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

TEST(DesktopTcpChild, Run)
{
    char const* config = std::getenv("XDG_CONFIG_HOME");
    if (!std::getenv("TARNWELL_IMAP_PROXY_CHILD") || !config)
        GTEST_SKIP() << "runs only as the GNOME settings case's child";
    Gate release;
    ScriptedServer server(
        [&](Session& session) {
            session.login_and_idle();
            session.idle_until(release);
            (void)session.closes_within(100ms);
        },
        CertKind::WrongName);
    TunnelProxy proxy(ProxyKind::Socks5, server.port());
    auto port = proxy.url().substr(proxy.url().rfind(':') + 1);
    auto settings = std::filesystem::path(config) / "glib-2.0" / "settings";
    std::filesystem::create_directories(settings);
    std::ofstream(settings / "keyfile") << "[system/proxy]\nmode='manual'\n\n[system/proxy/socks]\nhost='127.0.0.1'\nport="
                                        << port << "\n";
    IdleStopFlag flag;
    Recorder recorder;
    std::thread watcher([&] { watch_through(nullptr, "elsewhere.example", 993, flag, recorder); });
    bool connected = recorder.wait_for_line("[imap-idle] connected, entering IDLE");
    flag.set();
    release.open();
    watcher.join();
    ASSERT_TRUE(connected) << ::testing::PrintToString(recorder.lines());
    EXPECT_EQ(proxy.requests(), std::vector<std::string> { "elsewhere.example:993" });
}
