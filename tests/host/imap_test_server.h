// A scripted IMAP server over TLS for the watcher's tests: listens on
// 127.0.0.1 with an ephemeral port, runs one script per accepted connection
// and records every line the client sent. Certificates come from throwaway
// CAs made when the test binary starts; the trusted one is added to the
// bundle that SSL_CERT_FILE names, so the client verifies through its normal
// path.
#pragma once

#include "event_sink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <optional>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace imap_test {

using namespace std::chrono_literals;

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
    void operator()(X509* cert) const { X509_free(cert); }
};
struct SslCtxFree {
    void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
};
struct SslFree {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

inline void add_extension(X509* cert, X509* issuer, int nid, char const* value)
{
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

inline Cert make_cert(std::string const& common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key,
    std::string const& subject_alt_names, long serial)
{
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>(common_name.c_str()),
        -1, -1, 0);
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (issuer) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_subject_alt_name, subject_alt_names.c_str());
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    }
    X509_sign(cert.get(), issuer_key ? issuer_key : key, EVP_sha256());
    return cert;
}

struct TestCa {
    Pkey key;
    Cert cert;

    explicit TestCa(std::string const& name)
        : key(EVP_EC_gen("P-256"))
        , cert(make_cert(name, key.get(), nullptr, nullptr, "", 1))
    {
    }

    std::string pem() const
    {
        BIO* bio = BIO_new(BIO_s_mem());
        PEM_write_bio_X509(bio, cert.get());
        char* data = nullptr;
        long length = BIO_get_mem_data(bio, &data);
        std::string text(data, static_cast<size_t>(length));
        BIO_free(bio);
        return text;
    }
};

struct ServerIdentity {
    Pkey key;
    Cert cert;
};

inline ServerIdentity issue(TestCa const& ca, std::string const& subject_alt_names)
{
    static std::atomic<long> serial { 100 };
    Pkey key(EVP_EC_gen("P-256"));
    auto cert = make_cert("imap test server", key.get(), ca.cert.get(), ca.key.get(), subject_alt_names, serial++);
    return { std::move(key), std::move(cert) };
}

// The two CAs of the whole run. SetUp adds the trusted one to a copy of the
// bundle in use (SSL_CERT_FILE if set, else the system's) and points
// SSL_CERT_FILE at the copy, which keeps every other certificate trusted.
class CertificateEnvironment : public ::testing::Environment {
public:
    static TestCa& trusted()
    {
        static TestCa ca("Tarnwell test CA");
        return ca;
    }
    static TestCa& untrusted()
    {
        static TestCa ca("Untrusted test CA");
        return ca;
    }

    void SetUp() override
    {
        char const* current = std::getenv("SSL_CERT_FILE");
        m_previous = current ? std::optional<std::string>(current) : std::nullopt;
        std::string existing_path = current && *current ? current : X509_get_default_cert_file();
        std::ifstream existing(existing_path);
        std::stringstream contents;
        contents << existing.rdbuf();
        char pattern[] = "/tmp/tarnwell-imap-ca-XXXXXX";
        int fd = mkstemp(pattern);
        ASSERT_GE(fd, 0);
        ::close(fd);
        m_path = pattern;
        std::ofstream out(m_path);
        out << contents.str() << "\n" << trusted().pem();
        out.close();
        setenv("SSL_CERT_FILE", m_path.c_str(), 1);
    }

    // Puts the variable back, so a repeated run starts from the rig's bundle.
    void TearDown() override
    {
        if (m_previous)
            setenv("SSL_CERT_FILE", m_previous->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
        if (!m_path.empty())
            std::remove(m_path.c_str());
    }

private:
    std::string m_path;
    std::optional<std::string> m_previous;
};

enum class CertKind {
    Trusted,   // trusted CA, names localhost and 127.0.0.1
    Untrusted, // unknown CA
    WrongName, // trusted CA, names another host only
};

// A one-shot signal between a test and a server script.
class Gate {
public:
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    bool wait(std::chrono::milliseconds timeout = 10s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open { false };
};

class Session {
public:
    Session(SSL* ssl, int fd, int index) : m_ssl(ssl), m_fd(fd), m_index(index) {}

    int index() const { return m_index; }

    void send(std::string const& raw)
    {
        size_t written = 0;
        if (!raw.empty())
            SSL_write_ex(m_ssl, raw.data(), raw.size(), &written);
    }
    void send_line(std::string const& line) { send(line + "\r\n"); }

    // The client's next line without CRLF; empty on EOF or time-out.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto end = m_buffer.find("\r\n");
            if (end != std::string::npos) {
                auto line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 2);
                record(line);
                return line;
            }
            if (SSL_pending(m_ssl) == 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0)
                    return std::nullopt;
                pollfd entry { m_fd, POLLIN, 0 };
                if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
                    return std::nullopt;
            }
            char chunk[4096];
            size_t count = 0;
            if (SSL_read_ex(m_ssl, chunk, sizeof chunk, &count) != 1) {
                ERR_clear_error();
                m_closed = true;
                return std::nullopt;
            }
            m_buffer.append(chunk, count);
        }
    }

    // Reads one command, checks it is `expected` after the tag, returns the tag.
    std::string expect(std::string const& expected, std::chrono::milliseconds timeout = 10s)
    {
        auto line = read_line(timeout);
        if (!line) {
            // A client that was stopped may leave at any point; the tests
            // check its transcript and log for what it did say.
            if (!m_closed)
                ADD_FAILURE() << "connection " << m_index << ": no command, expected " << expected;
            return "?";
        }
        auto space = line->find(' ');
        auto tag = line->substr(0, space);
        EXPECT_EQ(space == std::string::npos ? "" : line->substr(space + 1), expected) << "connection " << m_index;
        return tag;
    }

    // Reads and records whatever the client still sends until it closes its
    // end or stays silent for the time given.
    void drain(std::chrono::milliseconds timeout = 3s)
    {
        while (read_line(timeout)) { }
    }

    // Drops the connection without a TLS close_notify, as a dying peer would.
    void cut()
    {
        ::shutdown(m_fd, SHUT_RDWR);
        m_cut = true;
    }
    bool was_cut() const { return m_cut; }

    // Greeting, XOAUTH2, SELECT INBOX and IDLE up to its continuation.
    void login_and_idle(std::string const& expected_response = {})
    {
        send_line("* OK [CAPABILITY IMAP4rev1 AUTH=XOAUTH2 IDLE] test server ready");
        auto tag = expect("AUTHENTICATE XOAUTH2");
        send_line("+ ");
        auto response = read_line();
        if (!expected_response.empty()) {
            EXPECT_EQ(response.value_or(""), expected_response);
        }
        send_line(tag + " OK Success");
        tag = expect("SELECT INBOX");
        send_line("* FLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen)");
        send_line("* OK [PERMANENTFLAGS (\\Answered \\Flagged \\Draft \\Deleted \\Seen \\*)] Flags permitted.");
        send_line("* OK [UIDVALIDITY 3] UIDs valid.");
        send_line("* 3 EXISTS");
        send_line("* 0 RECENT");
        send_line(tag + " OK [READ-WRITE] INBOX selected. (Success)");
        m_idle_tag = expect("IDLE");
        send_line("+ idling");
    }

    // The client ended the connection (a read met its end).
    bool closed_by_client() const { return m_closed; }

    // Reads until the client closes its end or stays silent for the time
    // given; true when it closed.
    bool closes_within(std::chrono::milliseconds timeout)
    {
        while (!m_closed && read_line(timeout)) { }
        return m_closed;
    }

    // Stays in IDLE, answering renewals, until the gate opens or the client
    // goes away.
    void idle_until(Gate& gate, std::chrono::milliseconds timeout = 20s)
    {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_closed && !gate.wait(20ms) && std::chrono::steady_clock::now() < deadline) {
            auto line = read_line(20ms);
            if (line == "DONE") {
                send_line(m_idle_tag + " OK IDLE terminated (Success)");
                // A stop may end the connection between the renewal's two halves.
                auto next = read_line();
                if (!next)
                    return;
                auto space = next->find(' ');
                EXPECT_EQ(space == std::string::npos ? "" : next->substr(space + 1), "IDLE") << "connection " << m_index;
                m_idle_tag = next->substr(0, space);
                send_line("+ idling");
            }
        }
    }

    // DONE, its tagged answer, then LOGOUT with BYE.
    void finish_idle_and_logout()
    {
        expect_done();
        answer_logout();
    }

    void expect_done()
    {
        auto line = read_line();
        if (!line && m_closed)
            return;
        EXPECT_EQ(line.value_or("<nothing>"), "DONE") << "connection " << m_index;
        send_line(m_idle_tag + " OK IDLE terminated (Success)");
    }

    void answer_logout()
    {
        auto tag = expect("LOGOUT");
        send_line("* BYE LOGOUT Requested");
        send_line(tag + " OK 73 good day (Success)");
    }

    std::string const& idle_tag() const { return m_idle_tag; }
    void set_idle_tag(std::string tag) { m_idle_tag = std::move(tag); }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::string server_name() const
    {
        char const* name = SSL_get_servername(m_ssl, TLSEXT_NAMETYPE_host_name);
        return name ? name : "";
    }

private:
    void record(std::string const& line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
    }

    SSL* m_ssl;
    int m_fd;
    int m_index;
    std::string m_buffer;
    std::string m_idle_tag;
    bool m_cut { false };
    bool m_closed { false };
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

class ScriptedServer {
public:
    using Script = std::function<void(Session&)>;

    explicit ScriptedServer(Script script, CertKind kind = CertKind::Trusted) : m_script(std::move(script))
    {
        auto identity = kind == CertKind::Untrusted ? issue(CertificateEnvironment::untrusted(), "DNS:localhost,IP:127.0.0.1")
            : kind == CertKind::WrongName          ? issue(CertificateEnvironment::trusted(), "DNS:elsewhere.example")
                                                   : issue(CertificateEnvironment::trusted(), "DNS:localhost,IP:127.0.0.1");
        m_context.reset(SSL_CTX_new(TLS_server_method()));
        SSL_CTX_use_certificate(m_context.get(), identity.cert.get());
        SSL_CTX_use_PrivateKey(m_context.get(), identity.key.get());

        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_listener, 16);
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~ScriptedServer()
    {
        m_stopping = true;
        m_acceptor.join();
        ::close(m_listener);
        std::vector<std::thread> sessions;
        {
            std::lock_guard lock(m_mutex);
            sessions.swap(m_threads);
        }
        for (auto& thread : sessions)
            thread.join();
    }

    uint16_t port() const { return m_port; }
    int connections() const { return m_connections.load(); }

    bool wait_for_connections(int count, std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_connections.load() >= count; });
    }

    // The lines the client sent on one connection, once its script has ended.
    std::vector<std::string> transcript(int index)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 15s, [&] { return m_transcripts.size() > static_cast<size_t>(index) && m_transcripts[index]; });
        if (m_transcripts.size() <= static_cast<size_t>(index) || !m_transcripts[index])
            return { "<connection " + std::to_string(index) + " did not end>" };
        return *m_transcripts[index];
    }

    std::string server_name(int index)
    {
        std::unique_lock lock(m_mutex);
        return m_names.size() > static_cast<size_t>(index) ? m_names[index] : "";
    }

private:
    static void block_sigpipe()
    {
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    }

    void accept_loop()
    {
        while (!m_stopping) {
            pollfd entry { m_listener, POLLIN, 0 };
            if (poll(&entry, 1, 50) <= 0)
                continue;
            int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            std::lock_guard lock(m_mutex);
            int index = m_connections.load();
            m_transcripts.emplace_back();
            m_names.emplace_back();
            m_threads.emplace_back([this, fd, index] { serve(fd, index); });
            ++m_connections;
            m_changed.notify_all();
        }
    }

    void serve(int fd, int index)
    {
        // A client that hangs up makes our writes raise SIGPIPE; keep it on
        // this thread, where it is discarded, not the whole test process.
        block_sigpipe();
        // Each scripted line goes out at once, so the client's own pace shows.
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        timeval limit { 10, 0 };
        setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(m_context.get()));
        SSL_set_fd(ssl.get(), fd);
        std::vector<std::string> lines;
        std::string name;
        if (SSL_accept(ssl.get()) == 1) {
            Session session(ssl.get(), fd, index);
            name = session.server_name();
            m_script(session);
            lines = session.lines();
            if (!session.was_cut())
                SSL_shutdown(ssl.get());
        }
        ERR_clear_error();
        ssl.reset();
        ::close(fd);
        std::lock_guard lock(m_mutex);
        m_transcripts[index] = std::move(lines);
        m_names[index] = name;
        m_changed.notify_all();
    }

    Script m_script;
    std::unique_ptr<SSL_CTX, SslCtxFree> m_context;
    int m_listener { -1 };
    uint16_t m_port { 0 };
    std::atomic<bool> m_stopping { false };
    std::atomic<int> m_connections { 0 };
    std::thread m_acceptor;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::thread> m_threads;
    std::vector<std::optional<std::vector<std::string>>> m_transcripts;
    std::vector<std::string> m_names;
};

// Collects log lines and events from any thread.
class Recorder : public tarnwell::EventSink {
public:
    void log(std::string const& line)
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(line);
        m_changed.notify_all();
    }

    void emit(std::string_view name, nlohmann::json payload) override
    {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::string(name) + " " + payload.dump());
        m_changed.notify_all();
    }

    std::vector<std::string> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }
    std::vector<std::string> events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    // Waits until `line` has been logged `count` times.
    bool wait_for_line(std::string const& line, std::chrono::milliseconds timeout = 15s, size_t count = 1)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            return static_cast<size_t>(std::count(m_lines.begin(), m_lines.end(), line)) >= count;
        });
    }
    bool wait_for_prefix(std::string const& prefix, std::chrono::milliseconds timeout = 15s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] {
            return std::any_of(m_lines.begin(), m_lines.end(), [&](auto const& l) { return l.starts_with(prefix); });
        });
    }
    bool wait_for_events(size_t count, std::chrono::milliseconds timeout = 15s)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_events.size() >= count; });
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_events;
};

} // namespace imap_test
