// The few IMAP commands the watcher needs (RFC 3501, IDLE from RFC 2177) over
// one TLS connection: greeting, AUTHENTICATE, SELECT, IDLE/DONE and LOGOUT.
// Every server answer is read with a time limit and within a size bound, and
// every failure comes back as an error with a readable description.
#pragma once

#include "tls_stream.h"
#include "result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell::imap {

using namespace std::chrono_literals;

struct ImapOptions {
    // Time limit of each read outside the IDLE wait, and of the TCP and TLS set-up.
    std::chrono::milliseconds command_timeout { 60s };
    // Bound of one server response, its literals included.
    size_t max_response_bytes { 64 * 1024 };
    // Continuation requests answered in one AUTHENTICATE before giving up.
    unsigned max_auth_continuations { 4 };
    // How the TCP connection is opened; directly when unset.
    TcpOpener open_tcp;
};

// One server response: a whole line, with the bytes of any literals inline.
struct Response {
    enum class Kind {
        Untagged,     // "* ..."
        Continuation, // "+ ..."
        Tagged,       // "<tag> OK|NO|BAD ..."
    };
    Kind kind;
    std::string tag;
    std::string text; // after "* ", "+ " or "<tag> "
};

struct MailboxStatus {
    std::optional<uint64_t> exists;
    std::optional<uint64_t> uid_next;
    std::optional<uint64_t> uid_validity;
    bool operator==(MailboxStatus const&) const = default;
};

// The server's text made safe for a one-line description: control bytes
// replaced, length bounded.
std::string printable(std::string_view text);

class ImapClient {
public:
    // TCP and TLS set-up, then the greeting (OK or PREAUTH).
    static Result<std::unique_ptr<ImapClient>> connect(TlsConnector const&, std::string const& host, uint16_t port,
        ImapOptions options = {});

    // The greeting was PREAUTH: the session is authenticated already.
    bool preauthenticated() const { return m_preauthenticated; }
    int socket_fd() const { return m_stream->socket_fd(); }

    // AUTHENTICATE with a SASL mechanism. The first continuation request is
    // answered with the base64 form of initial_response, any later one with an
    // empty line (which is how XOAUTH2 acknowledges the server's error report
    // before its tagged NO); the tagged answer ends the exchange.
    Result<void> authenticate(std::string_view mechanism, std::string_view initial_response);

    // The mailbox's size and next UID as SELECT reports them, when it does.
    Result<MailboxStatus> select(std::string_view mailbox);

    // Sends IDLE and waits for the continuation request.
    Result<void> idle();

    // Waits in IDLE until the server reports something. A silence of
    // renewal_interval renews the IDLE (DONE, tagged answer, IDLE again); an
    // untagged "OK Still here" is skipped. Returns the line that ended the wait;
    // a line that does not parse ends it too, as a report.
    Result<std::string> wait(std::chrono::milliseconds renewal_interval);

    // Ends the IDLE with DONE and reads its tagged answer.
    Result<void> done();

    // LOGOUT and its answer; the connection is closed afterwards.
    Result<void> logout();

private:
    explicit ImapClient(std::unique_ptr<TlsStream> stream, ImapOptions options)
        : m_stream(std::move(stream))
        , m_options(options)
    {
    }

    enum class UntaggedDuringWait {
        Ignore, // part of a command's answer
        Keep,   // may report a change while an IDLE starts or ends
    };

    std::string next_tag();
    Clock::time_point command_deadline() const { return Clock::now() + m_options.command_timeout; }
    Result<void> send_line(std::string_view line);
    // A whole response, or an empty optional when the deadline passes before
    // its first byte.
    Result<std::optional<Response>> read_response(Clock::time_point deadline);
    // The text of a whole response, literals inline, not yet parsed.
    Result<std::optional<std::string>> read_response_text(Clock::time_point deadline);
    Result<std::optional<std::string>> read_whole_response_text(Clock::time_point deadline);
    // `deadline` bounds the whole command, however many lines come first.
    Result<Response> read_response_or_fail(std::string_view waiting_for, Clock::time_point deadline);
    // Reads up to the tagged answer of tag; succeeds on OK.
    Result<void> read_completion(std::string const& tag, UntaggedDuringWait,
        std::function<void(Response const&)> const& on_untagged = {});
    void keep_report(Response);

    std::unique_ptr<TlsStream> m_stream;
    ImapOptions m_options;
    unsigned m_tag_counter { 0 };
    // Tag of the IDLE command in progress; empty when not idling.
    std::string m_idle_tag;
    // Set once a response could not be read whole (refused literal, broken
    // line, lost connection): what follows on the wire can no longer be told
    // apart, so nothing more is sent or read.
    bool m_out_of_step { false };
    // A report that arrived while an IDLE started or ended.
    std::optional<Response> m_pending_report;
    bool m_preauthenticated { false };
};

} // namespace tarnwell::imap
