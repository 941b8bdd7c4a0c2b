// The watcher thread's body: connect, authenticate with XOAUTH2, select INBOX,
// wait in IDLE and emit "mail-changed" whenever the server reports anything,
// reconnecting for ever until its stop flag is set. After a failed cycle the
// next SELECT emits "mail-changed" too when the mailbox's size or next UID
// differ from the last SELECT's, for mail that arrived meanwhile. A refused
// authentication forces one token refresh; when that answers invalid_grant
// the watcher emits "session-expired" and ends. A change of the desktop's
// network (reported through the stop flag) ends the connection or the pause
// and the watcher reconnects at once; while the desktop has no network it
// waits for it instead of failing every pause. Its only other output is the
// "[imap-idle] " diagnostic lines.
#pragma once

#include "event_sink.h"
#include "idle_stop_flag.h"
#include "result.h"
#include "tls_stream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace tarnwell::imap {

using namespace std::chrono_literals;

struct IdleLoopOptions {
    std::string host;
    uint16_t port { 993 };
    // Silence from the server after which the IDLE is renewed.
    std::chrono::milliseconds renewal_interval { 1500s };
    // Pause after a failure before the IDLE (token, TLS, connection, login, SELECT).
    std::chrono::milliseconds failure_pause { 30s };
    // Time limit of every read and of the set-up outside the IDLE wait.
    std::chrono::milliseconds command_timeout { 60s };
    // A server that drops every connection soon after IDLE starts would make
    // the immediate reconnect a storm: the first reconnect after such a cycle
    // stays immediate, each further one in a row waits twice as long as the
    // last, starting here (zero turns this off) ...
    std::chrono::milliseconds storm_pause_initial { 2s };
    // ... up to this.
    std::chrono::milliseconds storm_pause_max { 240s };
    // An IDLE that lasted this long before failing was a working connection,
    // and so is one that woke normally; either ends a run of failed cycles.
    std::chrono::milliseconds healthy_idle { 60s };
    // Right after a network change, names and routes may not be ready yet: a
    // failed cycle then pauses this long, twice as long after each further
    // failure, until the pauses reach failure_pause.
    std::chrono::milliseconds network_retry_pause { 1s };
    // While the desktop reports no network the watcher waits for it, trying
    // anyway after this long in case the report is wrong.
    std::chrono::milliseconds offline_recheck { 300s };
    // How the TCP connection is opened (the desktop's proxy, when it names
    // one); directly when unset.
    TcpOpener open_tcp;
    // How the pauses are taken: a sleep that a stop request ends, unless a
    // test records them.
    std::function<void(std::chrono::milliseconds)> sleep;
    // Forced refresh after the server refused `rejected` (a token the stored
    // expiry still calls fresh may have been revoked). Unset: none.
    std::function<Result<std::string>(std::string const& rejected)> force_refresh;
};

// Returns a valid access token or the provider's error text.
using TokenSource = std::function<Result<std::string>()>;
// Receives one diagnostic line, without its newline.
using LogSink = std::function<void(std::string const&)>;

// Writes the line and a newline to standard error in one call, so lines of
// several threads never interleave.
void log_to_stderr(std::string const& line);

// The XOAUTH2 initial client response: "user=" address ^A "auth=Bearer " token ^A^A.
std::string xoauth2_initial_response(std::string_view address, std::string_view token);

// Runs cycles until it sees a stop request at one of its checks; never throws.
void run_idle_loop(EventSink& events, std::string const& address, IdleStopFlag stop_flag, TokenSource const& tokens,
    IdleLoopOptions const& options, LogSink const& log = log_to_stderr);

} // namespace tarnwell::imap
