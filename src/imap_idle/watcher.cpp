#include "watcher.h"

#include "imap_client.h"

#include <openssl/crypto.h>
#include <optional>
#include <utility>
#include <thread>
#include <unistd.h>

namespace tarnwell::imap {

namespace {

constexpr std::string_view prefix = "[imap-idle] ";

enum class CycleEnd {
    Pause,       // failed before the IDLE: the failure pause, then the cycle check
    Expired,     // the account's grant is gone: nothing to reconnect with
    Woke,        // the IDLE wait ended normally
    IdleFailed,  // entering or keeping the IDLE failed
    Exit,        // a stop request was seen after the IDLE
    Moved,       // the network changed under the cycle: reconnect at once
};

struct Cycle {
    CycleEnd end;
    Clock::duration idled {};
};

class Watcher {
public:
    Watcher(EventSink& events, std::string const& address, IdleStopFlag stop_flag, TokenSource const& tokens,
        IdleLoopOptions const& options, LogSink const& log)
        : m_events(events)
        , m_address(address)
        , m_stop_flag(std::move(stop_flag))
        , m_tokens(tokens)
        , m_options(options)
        , m_log(log)
    {
    }

    void run()
    {
        if (m_stop_flag.is_set()) {
            log("stop flag set, exiting");
            return;
        }
        unsigned failed_in_a_row = 0;
        for (;;) {
            if (!m_stop_flag.network_available() && !wait_for_network())
                return;
            m_seen_network_changes = m_stop_flag.network_changes();
            auto cycle = run_cycle();
            switch (cycle.end) {
            case CycleEnd::Exit:
                return;
            case CycleEnd::Expired:
                log("the sign-in has expired, exiting");
                emit("session-expired");
                return;
            case CycleEnd::Moved:
                m_missed_changes = true;
                failed_in_a_row = 0;
                m_retry_pause = m_options.network_retry_pause;
                break;
            case CycleEnd::Pause:
                m_missed_changes = true;
                pause(next_failure_pause());
                break;
            case CycleEnd::Woke:
                failed_in_a_row = 0;
                break;
            case CycleEnd::IdleFailed:
                m_missed_changes = true;
                if (cycle.idled >= m_options.healthy_idle)
                    failed_in_a_row = 0;
                if (failed_in_a_row > 0 && m_options.storm_pause_initial.count() > 0)
                    pause(storm_pause(failed_in_a_row));
                ++failed_in_a_row;
                break;
            }
            if (m_stop_flag.is_set()) {
                log("stop flag set, exiting");
                return;
            }
        }
    }

private:
    void log(std::string_view text)
    {
        std::string line(prefix);
        line += text;
        m_log(line);
    }

    // A stop request ends the pause; it takes effect at the check after it.
    // A network change ends it too: the next cycle tries the new network.
    void pause(std::chrono::milliseconds duration)
    {
        if (m_options.sleep)
            m_options.sleep(duration);
        else
            // Counted from the cycle's start: a report between the failure and
            // this wait ends the pause as well.
            (void)m_stop_flag.wait_for(duration, m_seen_network_changes);
    }

    // Short pauses growing to the usual one while a network change is recent.
    std::chrono::milliseconds next_failure_pause()
    {
        if (m_retry_pause.count() <= 0 || m_retry_pause >= m_options.failure_pause)
            return m_options.failure_pause;
        return std::exchange(m_retry_pause, m_retry_pause * 2);
    }

    // Until the desktop has a network again (false: a stop came first), or
    // offline_recheck has passed.
    bool wait_for_network()
    {
        log("network unavailable, waiting for it");
        if (m_options.sleep) {
            m_options.sleep(m_options.offline_recheck);
        } else {
            // On the flag's state, not on reports counted from here: the network
            // may have come back between the check that brought the watcher here
            // and this wait.
            (void)m_stop_flag.wait_for_network(m_options.offline_recheck);
        }
        if (stopped_while_waiting())
            return false;
        m_retry_pause = m_options.network_retry_pause;
        return true;
    }

    bool stopped_while_waiting()
    {
        if (!m_stop_flag.is_set())
            return false;
        log("stop flag set, exiting");
        return true;
    }

    // A network report came since this cycle began: its failure is the
    // network's, not the server's.
    bool network_moved() const { return m_stop_flag.network_changes() != m_seen_network_changes; }

    Cycle moved()
    {
        log("network changed, reconnecting");
        return { CycleEnd::Moved };
    }

    std::chrono::milliseconds storm_pause(unsigned failed_in_a_row) const
    {
        auto pause = m_options.storm_pause_initial;
        for (unsigned i = 1; i < failed_in_a_row && pause < m_options.storm_pause_max; ++i)
            pause *= 2;
        return std::min(pause, m_options.storm_pause_max);
    }

    Cycle run_cycle()
    {
        // A token valid for at least another minute.
        auto token = m_tokens();
        if (token.is_error()) {
            if (network_moved())
                return moved();
            log("token refresh failed: " + token.error().message);
            return { CycleEnd::Pause };
        }
        // A fresh TLS connector per cycle, so no session state outlives a failure.
        auto connector = TlsConnector::create();
        if (connector.is_error()) {
            log("TLS init failed: " + connector.error().message);
            return { CycleEnd::Pause };
        }
        ImapOptions imap_options;
        imap_options.command_timeout = m_options.command_timeout;
        imap_options.open_tcp = m_options.open_tcp;
        // TCP, TLS handshake, greeting.
        auto connected = ImapClient::connect(connector.value(), m_options.host, m_options.port, imap_options);
        if (connected.is_error()) {
            if (m_stop_flag.is_set())
                return stopped_before_idle();
            if (network_moved())
                return moved();
            log("connect failed: " + connected.error().message);
            return { CycleEnd::Pause };
        }
        auto& client = *connected.value();
        // A stop request shuts this connection down, whatever it waits for.
        AttachedSocket attached(m_stop_flag, client.socket_fd());
        std::optional<CycleEnd> refused;
        if (!client.preauthenticated())
            refused = authenticate(client, token.value());
        OPENSSL_cleanse(token.value().data(), token.value().size());
        if (refused && m_stop_flag.is_set())
            return stopped_before_idle();
        if (refused && *refused == CycleEnd::Moved)
            return moved();
        if (refused)
            return { *refused };
        m_refused_in_a_row = false;
        // IDLE watches the selected mailbox, so INBOX first.
        auto selected = client.select("INBOX");
        if (selected.is_error()) {
            if (m_stop_flag.is_set())
                return stopped_before_idle();
            (void)client.logout();
            if (network_moved())
                return moved();
            log("select INBOX failed: " + selected.error().message);
            return { CycleEnd::Pause };
        }
        note_mailbox(selected.value());
        log("connected, entering IDLE");
        m_retry_pause = {};
        Cycle cycle { CycleEnd::IdleFailed };
        // Enter IDLE.
        auto idling = client.idle();
        if (idling.is_error() && m_stop_flag.is_set()) {
            log("stop flag set after IDLE, exiting");
            return { CycleEnd::Exit };
        }
        if (idling.is_error() && network_moved()) {
            (void)client.logout();
            return moved();
        }
        if (idling.is_error()) {
            log("failed to enter IDLE: " + idling.error().message);
        } else {
            // Wait for a change or the renewal interval, then leave IDLE; a wake-up
            // signals the page unless the watcher is being stopped.
            auto started = Clock::now();
            auto woke = client.wait(m_options.renewal_interval);
            cycle.idled = Clock::now() - started;
            // A stop shut the connection down: nothing is left to say to it.
            if (m_stop_flag.is_set()) {
                log("stop flag set after IDLE, exiting");
                return { CycleEnd::Exit };
            }
            (void)client.done();
            if (woke.is_error() && network_moved()) {
                (void)client.logout();
                return moved();
            }
            if (woke.is_error()) {
                log("IDLE error: " + woke.error().message);
            } else {
                cycle.end = CycleEnd::Woke;
                log("IDLE woke up (mailbox changed or keepalive)");
                if (!m_stop_flag.is_set())
                    emit("mail-changed");
            }
        }
        // A polite LOGOUT; the connection closes either way.
        (void)client.logout();
        // A stop asked for during the cycle ends the loop here.
        if (m_stop_flag.is_set()) {
            log("stop flag set after IDLE, exiting");
            return { CycleEnd::Exit };
        }
        return cycle;
    }

    Cycle stopped_before_idle()
    {
        log("stop flag set, exiting");
        return { CycleEnd::Exit };
    }

    // Mail that came while the watcher was away from a failed cycle shows as
    // a changed size or next UID; the page is told once it can ask.
    void note_mailbox(MailboxStatus const& status)
    {
        bool changed = m_last_status && *m_last_status != status;
        if (std::exchange(m_missed_changes, false) && changed && !m_stop_flag.is_set())
            emit("mail-changed");
        m_last_status = status;
    }

    // XOAUTH2 with this cycle's token. Answers how the cycle ends when the
    // server refused, nothing when it accepted.
    std::optional<CycleEnd> authenticate(ImapClient& client, std::string const& token)
    {
        auto response = xoauth2_initial_response(m_address, token);
        auto authenticated = client.authenticate("XOAUTH2", response);
        OPENSSL_cleanse(response.data(), response.size());
        if (!authenticated.is_error())
            return std::nullopt;
        if (m_stop_flag.is_set())
            return CycleEnd::Exit;
        if (network_moved())
            return CycleEnd::Moved;
        log("auth failed: " + authenticated.error().message);
        bool refused = authenticated.error().message.starts_with("NO");
        // One forced refresh per run of refusals: a server that refuses the
        // address itself gets the usual pause, not a refresh each time.
        if (refused && !std::exchange(m_refused_in_a_row, true) && m_options.force_refresh) {
            auto refreshed = m_options.force_refresh(token);
            if (refreshed.is_error()) {
                log("token refresh failed: " + refreshed.error().message);
                if (refreshed.error().message.find("invalid_grant") != std::string::npos)
                    return CycleEnd::Expired;
            } else {
                OPENSSL_cleanse(refreshed.value().data(), refreshed.value().size());
            }
        }
        return CycleEnd::Pause;
    }

    void emit(char const* name)
    {
        // A failure to deliver the event must not end the watcher.
        try {
            m_events.emit(name, nullptr);
        } catch (...) {
        }
    }

    EventSink& m_events;
    std::string const& m_address;
    IdleStopFlag m_stop_flag;
    TokenSource const& m_tokens;
    IdleLoopOptions const& m_options;
    LogSink const& m_log;
    // A cycle failed since the last successful SELECT.
    bool m_missed_changes { false };
    std::optional<MailboxStatus> m_last_status;
    // The last authentication was refused.
    bool m_refused_in_a_row { false };
    // The stop flag's count of network reports when this cycle began.
    uint64_t m_seen_network_changes { 0 };
    // The next pause after a failure while a network change is recent; zero
    // once a connection reached the IDLE.
    std::chrono::milliseconds m_retry_pause {};
};

} // namespace

void log_to_stderr(std::string const& line)
{
    std::string bytes = line + "\n";
    std::string_view rest = bytes;
    while (!rest.empty()) {
        auto written = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (written <= 0)
            return;
        rest.remove_prefix(static_cast<size_t>(written));
    }
}

std::string xoauth2_initial_response(std::string_view address, std::string_view token)
{
    std::string response = "user=";
    response.append(address).append("\x01").append("auth=Bearer ").append(token).append("\x01\x01");
    return response;
}

void run_idle_loop(EventSink& events, std::string const& address, IdleStopFlag stop_flag, TokenSource const& tokens,
    IdleLoopOptions const& options, LogSink const& log)
{
    Watcher(events, address, std::move(stop_flag), tokens, options, log).run();
}

} // namespace tarnwell::imap
