#include "tls_stream.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwell::imap {

namespace {

// Half-open connections (suspend, network change, NAT time-out) would
// otherwise go unnoticed for a whole IDLE renewal interval plus the kernel's
// retransmission time; with these the kernel gives up after about two minutes
// of silence from a dead peer.
constexpr int keepalive_idle_seconds = 60;
constexpr int keepalive_interval_seconds = 20;
constexpr int keepalive_probe_count = 3;

// A peer that has closed its end makes write() raise SIGPIPE, which would end
// the whole process. OpenSSL's socket BIO writes with plain write(), so the
// signal is blocked on this thread for the duration of each TLS call and a
// signal raised meanwhile is consumed before the old mask comes back.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }

    ~SigpipeGuard()
    {
        if (!m_was_pending) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                timespec zero {};
                sigtimedwait(&m_pipe, nullptr, &zero);
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }

    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_was_pending { false };
};

std::string errno_text(int error) { return std::strerror(error); }

int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0)
        return 0;
    return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
}

enum class Ready {
    Yes,
    TimedOut,
};

Result<Ready> wait_for(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        pollfd entry { .fd = fd, .events = events, .revents = 0 };
        int rc = poll(&entry, 1, remaining_ms(deadline));
        if (rc > 0)
            return Ready::Yes;
        if (rc == 0)
            return Ready::TimedOut;
        if (errno != EINTR)
            return make_error("poll failed: " + errno_text(errno));
    }
}

bool is_ip_literal(std::string const& host)
{
    in6_addr scratch;
    return inet_pton(AF_INET, host.c_str(), &scratch) == 1 || inet_pton(AF_INET6, host.c_str(), &scratch) == 1;
}

std::string address_text(sockaddr const* address, socklen_t length)
{
    char host[NI_MAXHOST];
    if (getnameinfo(address, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return "?";
    return host;
}

void enable_keepalive(int fd)
{
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_seconds, sizeof keepalive_idle_seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_seconds, sizeof keepalive_interval_seconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_probe_count, sizeof keepalive_probe_count);
}

} // namespace

Result<UniqueFd> connect_tcp_direct(std::string const& host, uint16_t port, std::chrono::milliseconds timeout)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    auto service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        return make_error("could not resolve " + host + ": " + gai_strerror(rc));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);

    std::string last_error = "no address for " + host;
    for (auto* entry = addresses.get(); entry; entry = entry->ai_next) {
        auto where = address_text(entry->ai_addr, entry->ai_addrlen) + " port " + service;
        UniqueFd fd(socket(entry->ai_family, entry->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, entry->ai_protocol));
        if (fd.get() < 0) {
            last_error = "socket failed: " + errno_text(errno);
            continue;
        }
        enable_keepalive(fd.get());
        if (::connect(fd.get(), entry->ai_addr, entry->ai_addrlen) == 0)
            return fd;
        if (errno != EINPROGRESS) {
            last_error = "could not connect to " + where + ": " + errno_text(errno);
            continue;
        }
        auto ready = wait_for(fd.get(), POLLOUT, Clock::now() + timeout);
        if (ready.is_error()) {
            last_error = ready.error().message;
            continue;
        }
        if (ready.value() == Ready::TimedOut) {
            last_error = "could not connect to " + where + ": timed out";
            continue;
        }
        int error = 0;
        socklen_t length = sizeof error;
        getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length);
        if (error == 0)
            return fd;
        last_error = "could not connect to " + where + ": " + errno_text(error);
    }
    return make_error(last_error);
}

std::string take_openssl_errors()
{
    std::string text;
    while (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty())
            text += "; ";
        text += buffer;
    }
    return text;
}

Result<TlsConnector> TlsConnector::create()
{
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, SslCtxFree> context(SSL_CTX_new(TLS_client_method()));
    if (!context)
        return make_error("could not create the TLS context: " + take_openssl_errors());
    if (SSL_CTX_set_default_verify_paths(context.get()) != 1)
        return make_error("could not load the system certificate store: " + take_openssl_errors());
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    return TlsConnector(std::move(context));
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

UniqueFd::~UniqueFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Result<std::unique_ptr<TlsStream>> TlsStream::connect(TlsConnector const& connector, std::string const& host,
    uint16_t port, std::chrono::milliseconds timeout, TcpOpener const& open_tcp)
{
    auto fd = TRY(open_tcp ? open_tcp(host, port, timeout) : connect_tcp_direct(host, port, timeout));
    // An opener's socket may have come blocking and without keepalive.
    int flags = fcntl(fd.get(), F_GETFL);
    if (flags < 0 || fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0)
        return make_error("could not make the socket non-blocking: " + errno_text(errno));
    enable_keepalive(fd.get());

    ERR_clear_error();
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(connector.context()));
    if (!ssl)
        return make_error("could not create the TLS session: " + take_openssl_errors());
    SSL_set_fd(ssl.get(), fd.get());
    if (is_ip_literal(host)) {
        // Server name indication carries host names only; an address is
        // checked against the certificate's IP entries instead.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1)
            return make_error("could not set the expected server address: " + take_openssl_errors());
    } else {
        SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        if (SSL_set1_host(ssl.get(), host.c_str()) != 1 || SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1)
            return make_error("could not set the expected server name: " + take_openssl_errors());
    }

    SigpipeGuard guard;
    auto deadline = Clock::now() + timeout;
    for (;;) {
        int rc = SSL_connect(ssl.get());
        if (rc == 1)
            break;
        int error = SSL_get_error(ssl.get(), rc);
        int saved_errno = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            auto ready = TRY(wait_for(fd.get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline));
            if (ready == Ready::TimedOut)
                return make_error("TLS handshake timed out");
            continue;
        }
        long verify = SSL_get_verify_result(ssl.get());
        if (verify != X509_V_OK) {
            ERR_clear_error();
            return make_error(std::string("TLS handshake failed: certificate verify failed: ")
                + X509_verify_cert_error_string(verify));
        }
        auto details = take_openssl_errors();
        if (error == SSL_ERROR_SYSCALL && details.empty())
            return make_error(saved_errno == 0 ? "connection closed during the TLS handshake"
                                               : "TLS handshake failed: " + errno_text(saved_errno));
        return make_error("TLS handshake failed: " + (details.empty() ? std::string("unknown error") : details));
    }
    return std::unique_ptr<TlsStream>(new TlsStream(std::move(fd), std::move(ssl)));
}

TlsStream::~TlsStream() = default;

Result<TlsStream::Filled> TlsStream::fill(Clock::time_point deadline)
{
    if (m_broken)
        return make_error("connection closed by the server");
    SigpipeGuard guard;
    for (;;) {
        char chunk[16384];
        size_t count = 0;
        ERR_clear_error();
        int rc = SSL_read_ex(m_ssl.get(), chunk, sizeof chunk, &count);
        if (rc == 1) {
            m_buffer.append(chunk, count);
            return Filled::Data;
        }
        int error = SSL_get_error(m_ssl.get(), rc);
        int saved_errno = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            auto ready = TRY(wait_for(m_fd.get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline));
            if (ready == Ready::TimedOut)
                return Filled::TimedOut;
            continue;
        }
        m_broken = true;
        if (error == SSL_ERROR_ZERO_RETURN)
            return make_error("connection closed by the server");
        if (error == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            ERR_clear_error();
            return make_error("connection closed by the server");
        }
        auto details = take_openssl_errors();
        if (error == SSL_ERROR_SYSCALL && details.empty())
            return make_error(saved_errno == 0 ? "connection closed by the server"
                                               : "read failed: " + errno_text(saved_errno));
        return make_error("TLS error: " + (details.empty() ? std::string("unknown error") : details));
    }
}

Result<void> TlsStream::write_all(std::string_view bytes, Clock::time_point deadline)
{
    if (m_broken)
        return make_error("connection closed by the server");
    SigpipeGuard guard;
    while (!bytes.empty()) {
        size_t written = 0;
        ERR_clear_error();
        int rc = SSL_write_ex(m_ssl.get(), bytes.data(), bytes.size(), &written);
        if (rc == 1) {
            bytes.remove_prefix(written);
            continue;
        }
        int error = SSL_get_error(m_ssl.get(), rc);
        int saved_errno = errno;
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            auto ready = TRY(wait_for(m_fd.get(), error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline));
            if (ready == Ready::TimedOut)
                return make_error("timed out sending to the server");
            continue;
        }
        m_broken = true;
        auto details = take_openssl_errors();
        if (error == SSL_ERROR_SYSCALL && details.empty())
            return make_error(saved_errno == 0 || saved_errno == EPIPE || saved_errno == ECONNRESET
                    ? "connection closed by the server"
                    : "write failed: " + errno_text(saved_errno));
        if (error == SSL_ERROR_ZERO_RETURN)
            return make_error("connection closed by the server");
        return make_error("TLS error: " + (details.empty() ? std::string("unknown error") : details));
    }
    return {};
}

Result<std::optional<std::string>> TlsStream::read_line(Clock::time_point deadline, size_t max_length)
{
    size_t scanned = 0;
    for (;;) {
        auto end = m_buffer.find('\n', scanned);
        if (end != std::string::npos) {
            if (end > max_length + 1) {
                m_buffer.clear();
                m_broken = true;
                return make_error("server sent a line longer than " + std::to_string(max_length) + " bytes");
            }
            std::string line = m_buffer.substr(0, end);
            m_buffer.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return std::optional<std::string>(std::move(line));
        }
        if (m_buffer.size() > max_length + 1) {
            // Nothing of the line can be used, so drop it rather than hold it.
            m_buffer.clear();
            m_broken = true;
            return make_error("server sent a line longer than " + std::to_string(max_length) + " bytes");
        }
        scanned = m_buffer.size();
        auto filled = TRY(fill(deadline));
        if (filled == Filled::TimedOut)
            return std::optional<std::string>();
    }
}

Result<std::optional<std::string>> TlsStream::read_exact(size_t count, Clock::time_point deadline)
{
    while (m_buffer.size() < count) {
        auto filled = TRY(fill(deadline));
        if (filled == Filled::TimedOut)
            return std::optional<std::string>();
    }
    std::string bytes = m_buffer.substr(0, count);
    m_buffer.erase(0, count);
    return std::optional<std::string>(std::move(bytes));
}

void TlsStream::shutdown()
{
    if (m_broken)
        return;
    SigpipeGuard guard;
    SSL_shutdown(m_ssl.get());
    ERR_clear_error();
    m_broken = true;
}

} // namespace tarnwell::imap
