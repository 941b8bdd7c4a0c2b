#include "auth_flow.h"

#include "curl_library.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace tarnwell {

namespace {

CurlLibrary const& curl_lib() { return loaded_curl_library(); }

// The full-access Gmail scope, then the OpenID scopes for the profile.
constexpr char const* oauth_scope = "https://mail.google.com/ openid email profile";

constexpr size_t request_read_limit = 4096;

std::string system_error(int error_number) { return std::strerror(error_number); }

struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_lib().url_cleanup(url); }
};
struct CurlFree {
    void operator()(char* text) const { curl_lib().free(text); }
};

bool replace_status_flags(int fd, int add, int remove)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return false;
    return fcntl(fd, F_SETFL, (flags | add) & ~remove) == 0;
}

bool make_non_blocking(int fd) { return replace_status_flags(fd, O_NONBLOCK, 0); }

bool make_blocking(int fd) { return replace_status_flags(fd, 0, O_NONBLOCK); }

void set_send_timeout(int fd, std::chrono::milliseconds timeout)
{
    timeval value {};
    value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

std::string_view first_line(std::string_view text)
{
    auto end = text.find('\n');
    if (end == std::string_view::npos)
        return text;
    auto line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

bool is_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The second field of the line split at runs of white space.
std::optional<std::string_view> second_field(std::string_view line)
{
    size_t at = 0;
    for (int field = 0; field < 2; ++field) {
        while (at < line.size() && is_white_space(line[at]))
            ++at;
        if (at == line.size())
            return std::nullopt;
        size_t end = at;
        while (end < line.size() && !is_white_space(line[end]))
            ++end;
        if (field == 1)
            return line.substr(at, end - at);
        at = end;
    }
    return std::nullopt;
}

// The raw query of the target put behind a fixed base address, or nothing
// when that does not parse as a URL or has no query.
std::optional<std::string> query_of_target(std::string_view target)
{
    if (curl_library().is_error())
        return std::nullopt;
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_lib().url());
    if (!url)
        return std::nullopt;
    std::string address = "http://localhost" + std::string(target);
    if (curl_lib().url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    char* raw_query = nullptr;
    if (curl_lib().url_get(url.get(), CURLUPART_QUERY, &raw_query, 0) != CURLUE_OK || !raw_query)
        return std::nullopt;
    std::unique_ptr<char, CurlFree> query(raw_query);
    return std::string(query.get());
}

std::optional<std::string> first_form_value(std::string_view query, std::string_view wanted)
{
    while (!query.empty()) {
        auto end = query.find('&');
        auto pair = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view {} : query.substr(end + 1);
        if (pair.empty())
            continue;
        auto equals = pair.find('=');
        auto name = form_decode_component(pair.substr(0, equals));
        if (name != wanted)
            continue;
        return equals == std::string_view::npos ? std::string {} : form_decode_component(pair.substr(equals + 1));
    }
    return std::nullopt;
}

std::string make_page(std::string_view heading, std::string_view paragraph)
{
    std::string page = R"(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)";
    page += heading;
    page += R"( · Tarnwell</title>
<style>
html, body { margin: 0; height: 100%; }
body {
  display: flex; align-items: center; justify-content: center;
  background: #13120a; color: #edecec;
  font-family: system-ui, sans-serif;
}
main { box-sizing: border-box; width: 100%; max-width: 400px; padding: 48px 24px; text-align: center; }
svg { display: block; width: 48px; height: 48px; margin: 0 auto 24px; opacity: 0.5; }
h1 { margin: 0 0 8px; font-size: 20px; font-weight: normal; letter-spacing: -0.02em; }
p { margin: 0; font-size: 13px; line-height: 1.6; color: #5c5b52; }
</style>
</head>
<body>
<main>
<svg viewBox="0 0 48 48" fill="none" stroke="currentColor" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M44 24H32l-4 6h-8l-4-6H4"/><path d="M10.9 10.22 4 24v12a4 4 0 0 0 4 4h32a4 4 0 0 0 4-4V24l-6.9-13.78A4 4 0 0 0 33.52 8H14.48a4 4 0 0 0-3.58 2.22z"/></svg>
<h1>)";
    page += heading;
    page += "</h1>\n<p>";
    page += paragraph;
    page += "</p>\n</main>\n</body>\n</html>\n";
    return page;
}

struct PendingConnection {
    Socket socket;
    std::chrono::steady_clock::time_point accepted;
};

enum class AcceptOutcome {
    Accepted,
    NothingPending,
};

// One non-blocking accept. Errors that only mean a client gave up before we
// took its connection count as nothing pending.
Result<AcceptOutcome> accept_one(int listener, std::vector<PendingConnection>& pending, CallbackLimits const& limits)
{
    for (;;) {
        int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (pending.size() >= limits.max_pending_connections)
                pending.erase(pending.begin());
            pending.push_back({ Socket(fd), std::chrono::steady_clock::now() });
            return AcceptOutcome::Accepted;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EPROTO)
            return AcceptOutcome::NothingPending;
        return make_error(system_error(errno));
    }
}

} // namespace

void Socket::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

Result<CallbackListener> bind_callback_listener()
{
    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket)
        return make_error(system_error(errno));
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = 0;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return make_error(system_error(errno));
    if (listen(socket.fd(), 128) != 0)
        return make_error(system_error(errno));
    sockaddr_in bound {};
    socklen_t length = sizeof bound;
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return make_error(system_error(errno));
    return CallbackListener { std::move(socket), ntohs(bound.sin_port) };
}

std::string redirect_address(uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

Result<std::string> build_authorization_url(
    Settings const& settings, std::string const& redirect_uri, std::string const& code_challenge)
{
    FormFields query {
        { "client_id", settings.client_id },
        { "redirect_uri", redirect_uri },
        { "response_type", "code" },
        { "scope", oauth_scope },
        { "access_type", "offline" },
        { "prompt", "consent" },
        { "code_challenge", code_challenge },
        { "code_challenge_method", "S256" },
    };
    auto address = settings.authorization_url() + "?" + form_encode(query);

    TRY(curl_library());
    std::unique_ptr<CURLU, CurlUrlFree> url(curl_lib().url());
    if (!url)
        return make_error("could not create a URL parser");
    if (auto code = curl_lib().url_set(url.get(), CURLUPART_URL, address.c_str(), 0); code != CURLUE_OK)
        return make_error(curl_lib().url_strerror(code));
    char* scheme = nullptr;
    if (auto code = curl_lib().url_get(url.get(), CURLUPART_SCHEME, &scheme, 0); code != CURLUE_OK)
        return make_error(curl_lib().url_strerror(code));
    std::unique_ptr<char, CurlFree> scheme_holder(scheme);
    if (std::string_view(scheme) != "https" && std::string_view(scheme) != "http")
        return make_error("the authorization endpoint is not an http or https address");
    return address;
}

std::optional<std::string> code_from_request(std::string_view bytes)
{
    auto text = decode_utf8_lossy(bytes);
    auto line = first_line(text);
    // The URL parser stops at a NUL byte, which would cut the code short.
    if (line.find('\0') != std::string_view::npos)
        return std::nullopt;
    auto target = second_field(line);
    if (!target)
        return std::nullopt;
    auto query = query_of_target(*target);
    if (!query)
        return std::nullopt;
    auto code = first_form_value(*query, "code");
    // "%00" decodes to a NUL, which no authorization code holds.
    if (code && code->find('\0') != std::string::npos)
        return std::nullopt;
    return code;
}

Result<Callback> accept_callback(Socket listener, CallbackLimits const& limits, CancelSignal const* cancel)
{
    if (!make_non_blocking(listener.fd()))
        return make_error(system_error(errno));

    auto const start = std::chrono::steady_clock::now();
    std::vector<PendingConnection> pending;
    std::vector<pollfd> poll_set;

    for (;;) {
        // Take every connection that is waiting to be accepted.
        bool accepted_any = false;
        for (;;) {
            auto outcome = TRY(accept_one(listener.fd(), pending, limits));
            if (outcome == AcceptOutcome::NothingPending)
                break;
            accepted_any = true;
        }

        // Read from every connection that has something to give, each once.
        poll_set.clear();
        for (auto const& connection : pending)
            poll_set.push_back({ connection.socket.fd(), POLLIN, 0 });
        if (!poll_set.empty() && poll(poll_set.data(), poll_set.size(), 0) > 0) {
            std::vector<bool> done(pending.size(), false);
            for (size_t i = 0; i < poll_set.size(); ++i) {
                if (poll_set[i].revents == 0)
                    continue;
                done[i] = true;
                char buffer[request_read_limit];
                ssize_t count = recv(pending[i].socket.fd(), buffer, sizeof buffer, 0);
                if (count <= 0)
                    continue;
                auto code = code_from_request(std::string_view(buffer, static_cast<size_t>(count)));
                if (!code)
                    continue;
                Socket connection = std::move(pending[i].socket);
                // A failure here only means the answer may be written less
                // patiently; it is ignored.
                (void)make_blocking(connection.fd());
                return Callback { std::move(*code), std::move(connection) };
            }
            for (size_t i = pending.size(); i-- > 0;) {
                if (done[i])
                    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }

        // Connections that stay silent are dropped so they hold nothing.
        auto now = std::chrono::steady_clock::now();
        std::erase_if(pending, [&](PendingConnection const& connection) {
            return now - connection.accepted > limits.connection_idle;
        });

        // The limit is looked at when accepting finds nothing; exactly the
        // limit is not yet past it. A stream of new connections cannot keep
        // the flow alive past one idle time beyond the limit.
        auto elapsed = now - start;
        if ((!accepted_any && elapsed > limits.wait) || elapsed > limits.wait + limits.connection_idle)
            return make_error("Auth timeout");

        if (cancel && cancel->raised())
            return make_error("Sign-in superseded");

        // Wait up to one poll interval for a new connection, request bytes or
        // the cancel signal.
        poll_set.clear();
        poll_set.push_back({ listener.fd(), POLLIN, 0 });
        if (cancel && cancel->fd() >= 0)
            poll_set.push_back({ cancel->fd(), POLLIN, 0 });
        for (auto const& connection : pending)
            poll_set.push_back({ connection.socket.fd(), POLLIN, 0 });
        int interval = static_cast<int>(limits.poll.count());
        if (poll(poll_set.data(), poll_set.size(), interval) < 0 && errno != EINTR)
            return make_error(system_error(errno));
    }
}

Result<void> do_exchange(Settings const& settings, TokenStore& store, WallClock const& clock, HttpLimits limits,
    std::string const& code, std::string const& code_verifier, std::string const& redirect_uri)
{
    FormFields form {
        { "code", code },
        { "client_id", settings.client_id },
        { "client_secret", settings.client_secret },
        { "redirect_uri", redirect_uri },
        { "grant_type", "authorization_code" },
        { "code_verifier", code_verifier },
    };
    auto response = TRY(post_form(settings.token_url(), form, limits).with_prefix("HTTP request failed: "));
    if (response.status < 200 || response.status > 299)
        return make_error("Token exchange failed: " + decode_utf8_lossy(response.body));
    auto answer = TRY(read_google_token_response(response.body).with_prefix("Failed to parse response: "));
    TokenData record {
        .access_token = std::move(answer.access_token),
        .refresh_token = std::move(answer.refresh_token),
        .expires_at = expiry_from(clock(), answer.expires_in),
    };
    return store.save(record);
}

std::string const& success_page()
{
    static std::string const page = make_page("Signed in", "You can close this tab and return to Tarnwell.");
    return page;
}

std::string const& failure_page()
{
    static std::string const page
        = make_page("Sign-in failed", "Something went wrong. Please close this tab and try again.");
    return page;
}

std::string http_answer(std::string_view page)
{
    std::string answer = "HTTP/1.1 200 OK\r\n"
                         "Content-Type: text/html; charset=utf-8\r\n"
                         "Content-Length: "
        + std::to_string(page.size())
        + "\r\n"
          "Connection: close\r\n"
          "\r\n";
    answer += page;
    return answer;
}

void send_http_response(Socket connection, std::string_view page)
{
    if (!connection)
        return;
    // A tab that never reads must not hold the flow either.
    set_send_timeout(connection.fd(), std::chrono::seconds(10));
    auto answer = http_answer(page);
    size_t sent = 0;
    while (sent < answer.size()) {
        ssize_t count = send(connection.fd(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        sent += static_cast<size_t>(count);
    }
    // Closing with unread request bytes would reset the connection and could
    // cost the browser the page; end our side and drain briefly first.
    shutdown(connection.fd(), SHUT_WR);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    size_t drained = 0;
    while (drained < 1 << 20) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd entry { connection.fd(), POLLIN, 0 };
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buffer[4096];
        ssize_t count = recv(connection.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (count <= 0)
            break;
        drained += static_cast<size_t>(count);
    }
}

namespace {

void run_waiting_job(AuthFlowContext const& context, SignInFlows::Flow const& flow, Socket listener,
    std::string const& code_verifier, std::string const& redirect_uri)
{
    bool signed_in = false;
    try {
        auto callback = accept_callback(std::move(listener), context.callback, &flow.cancel);
        if (callback.is_error()) {
            // Nothing is sent to any browser on a timeout or listener error.
            if (context.flows.is_newest(flow))
                context.events.emit("auth-complete", false);
            return;
        }
        auto exchanged = do_exchange(context.settings, context.store, context.clock, context.http,
            callback.value().code, code_verifier, redirect_uri);
        signed_in = !exchanged.is_error();
        // The exchange's error text is neither shown nor logged.
        send_http_response(std::move(callback.value().connection), signed_in ? success_page() : failure_page());
    } catch (...) {
        signed_in = false;
    }
    // A flow that a newer one replaced meanwhile must not undo what the
    // newer one reports.
    if (context.flows.is_newest(flow))
        context.events.emit("auth-complete", signed_in);
}

} // namespace

Result<void> start_auth_flow(
    AuthFlowContext const& context, std::string const& code_verifier, std::string const& code_challenge)
{
    if (context.settings.client_id.empty())
        return make_error("No OAuth client id is configured (set TARNWELL_CLIENT_ID)");

    auto listener = TRY(bind_callback_listener());
    auto redirect_uri = redirect_address(listener.port);
    auto url = TRY(build_authorization_url(context.settings, redirect_uri, code_challenge));
    // On failure the listener closes as it goes out of scope.
    TRY(context.open_url(url));

    // std::function needs a copyable job; the listener travels in a shared holder.
    auto socket = std::make_shared<Socket>(std::move(listener.socket));
    return context.flows.start([context, socket, code_verifier, redirect_uri](SignInFlows::Flow const& flow) {
        run_waiting_job(context, flow, std::move(*socket), code_verifier, redirect_uri);
    });
}

} // namespace tarnwell
