// A TLS client connection over TCP with a deadline on every read and write.
// The socket is non-blocking underneath, so a silent or stalled peer can never
// hold a caller past its deadline, and bytes that arrive in pieces are kept
// until a whole line or literal is there.
#pragma once

#include "result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tarnwell::imap {

using Clock = std::chrono::steady_clock;

struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

// Client TLS settings: OpenSSL's defaults, peer verification against the
// system's certificate store (which honours SSL_CERT_FILE and SSL_CERT_DIR).
class TlsConnector {
public:
    static Result<TlsConnector> create();

    SSL_CTX* context() const { return m_context.get(); }

private:
    explicit TlsConnector(std::unique_ptr<SSL_CTX, SslCtxFree> context) : m_context(std::move(context)) {}

    std::unique_ptr<SSL_CTX, SslCtxFree> m_context;
};

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(UniqueFd const&) = delete;
    UniqueFd& operator=(UniqueFd const&) = delete;
    ~UniqueFd();

    int get() const { return m_fd; }

private:
    int m_fd { -1 };
};

// Resolves the host and tries each address in turn until one accepts the TCP
// connection; the socket is non-blocking.
Result<UniqueFd> connect_tcp_direct(std::string const& host, uint16_t port, std::chrono::milliseconds timeout);

// Opens the TCP connection to host and port, however it is routed (directly,
// through a proxy): the bytes written to it reach that server.
using TcpOpener = std::function<Result<UniqueFd>(std::string const& host, uint16_t port, std::chrono::milliseconds timeout)>;

class TlsStream {
public:
    // Opens the TCP connection (directly when no opener is given), turns on
    // TCP keepalive and runs the TLS handshake for the host name (server name
    // indication and certificate name check).
    static Result<std::unique_ptr<TlsStream>> connect(TlsConnector const&, std::string const& host, uint16_t port,
        std::chrono::milliseconds timeout, TcpOpener const& open_tcp = {});

    ~TlsStream();
    TlsStream(TlsStream const&) = delete;
    TlsStream& operator=(TlsStream const&) = delete;

    Result<void> write_all(std::string_view bytes, Clock::time_point deadline);

    // One line without its CRLF. An empty optional means the deadline passed
    // first; a partial line stays buffered for the next call. A line longer
    // than max_length is an error, and its bytes are never all held at once.
    Result<std::optional<std::string>> read_line(Clock::time_point deadline, size_t max_length);

    // Exactly count bytes (an IMAP literal); an empty optional on time-out.
    Result<std::optional<std::string>> read_exact(size_t count, Clock::time_point deadline);

    // Sends a TLS close_notify if the peer is still there; never waits.
    void shutdown();

    // The TCP socket, for a stop request to shut down from another thread.
    int socket_fd() const { return m_fd.get(); }

private:
    TlsStream(UniqueFd fd, std::unique_ptr<SSL, SslFree> ssl) : m_fd(std::move(fd)), m_ssl(std::move(ssl)) {}

    enum class Filled {
        Data,
        TimedOut,
    };
    // Appends at least one decrypted byte to m_buffer, or reports the time-out.
    Result<Filled> fill(Clock::time_point deadline);

    UniqueFd m_fd;
    std::unique_ptr<SSL, SslFree> m_ssl;
    std::string m_buffer;
    // Set once the peer has gone or the stream is out of step; every later
    // call fails at once instead of touching the connection again.
    bool m_broken { false };
};

// The text of OpenSSL's error queue (emptied), for error descriptions.
std::string take_openssl_errors();

} // namespace tarnwell::imap
