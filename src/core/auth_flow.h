// The loopback sign-in flow: a one-shot listener on 127.0.0.1, the browser
// opened at the authorization endpoint, a waiting job that takes the
// redirect, trades the code for tokens, answers the tab and reports the
// outcome as the `auth-complete` event.
#pragma once

#include "event_sink.h"
#include "http_client.h"
#include "result.h"
#include "settings.h"
#include "sign_in_flows.h"
#include "token_provider.h"
#include "token_store.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

// Owns one file descriptor and closes it.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& other) noexcept : m_fd(other.release()) {}
    Socket& operator=(Socket&& other) noexcept
    {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    Socket(Socket const&) = delete;
    Socket& operator=(Socket const&) = delete;

    int fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void reset(int fd = -1);

private:
    int m_fd { -1 };
};

struct CallbackLimits {
    // The whole wait for a usable redirect.
    std::chrono::milliseconds wait { 300'000 };
    // How often accepting is tried while nothing happens.
    std::chrono::milliseconds poll { 100 };
    // A connection that sends nothing for this long is dropped. Browsers send
    // the request line as soon as they use a connection, so none comes close.
    std::chrono::milliseconds connection_idle { 30'000 };
    // Connections read side by side; past this the oldest is dropped.
    size_t max_pending_connections { 64 };
};

using UrlOpener = std::function<Result<void>(std::string const&)>;

// What a flow needs. The references must outlive every flow (the shell's
// flows, event sink and the shared store live for the whole run).
struct AuthFlowContext {
    SignInFlows& flows;
    EventSink& events;
    Settings settings;
    TokenStore& store;
    UrlOpener open_url;
    WallClock clock = system_time_ms;
    HttpLimits http {};
    CallbackLimits callback {};
};

struct CallbackListener {
    Socket socket;
    uint16_t port { 0 };
};

// Binds 127.0.0.1, port 0 (IPv4 only) and reads the port the system chose.
Result<CallbackListener> bind_callback_listener();

// "http://127.0.0.1:<port>", nothing after the port.
std::string redirect_address(uint16_t port);

// The authorization endpoint with its eight query parameters, in order.
Result<std::string> build_authorization_url(
    Settings const&, std::string const& redirect_uri, std::string const& code_challenge);

// The authorization code carried by one request's bytes: the first line, its
// second field as the target, the target's query read as form pairs, the
// first `code` pair. Nothing when any step finds nothing.
std::optional<std::string> code_from_request(std::string_view bytes);

struct Callback {
    std::string code;
    Socket connection;
};

// Waits for a request that carries a code; closes the listener on return.
// A raised `cancel` ends the wait at once with "Sign-in superseded".
Result<Callback> accept_callback(Socket listener, CallbackLimits const& = {}, CancelSignal const* cancel = nullptr);

// Trades the code for tokens at the token endpoint and stores the record.
Result<void> do_exchange(Settings const&, TokenStore&, WallClock const&, HttpLimits, std::string const& code,
    std::string const& code_verifier, std::string const& redirect_uri);

std::string const& success_page();
std::string const& failure_page();
// Status line, header fields and the page, as sent to the browser.
std::string http_answer(std::string_view page);

// Writes the answer in full (a failed write is ignored) and closes.
void send_http_response(Socket connection, std::string_view page);

// Binds the listener, opens the browser and starts the waiting job; returns
// once the job runs. The job ends with `auth-complete` true or false, unless
// a newer flow has started by then: that one reports instead.
Result<void> start_auth_flow(
    AuthFlowContext const&, std::string const& code_verifier, std::string const& code_challenge);

} // namespace tarnwell
