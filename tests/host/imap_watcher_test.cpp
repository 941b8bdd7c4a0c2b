// The watcher loop against a scripted TLS IMAP server: the exact lines on the
// wire, the "[imap-idle] " lines and the events of each kind of cycle.
#include "watcher.h"
#include "imap_test_server.h"

#include <fstream>
#include <future>
#include <sys/syscall.h>

using namespace imap_test;
using tarnwell::IdleStopFlag;
using tarnwell::Result;
using tarnwell::imap::IdleLoopOptions;

namespace {

[[maybe_unused]] auto* const certificates = ::testing::AddGlobalTestEnvironment(new CertificateEnvironment);

std::string const address = "me@example.com";
// base64("user=me@example.com\x01auth=Bearer ya29.test-token\x01\x01")
std::string const expected_xoauth2 = "dXNlcj1tZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnRlc3QtdG9rZW4BAQ==";

std::string const connected = "[imap-idle] connected, entering IDLE";
std::string const woke = "[imap-idle] IDLE woke up (mailbox changed or keepalive)";
std::string const exit_after_idle = "[imap-idle] stop flag set after IDLE, exiting";
std::string const exit_at_check = "[imap-idle] stop flag set, exiting";

// Up to the IDLE that a stop request then cuts short.
std::vector<std::string> const stopped_in_idle = {
    "A1 AUTHENTICATE XOAUTH2",
    expected_xoauth2,
    "A2 SELECT INBOX",
    "A3 IDLE",
};

std::vector<std::string> const full_cycle = {
    "A1 AUTHENTICATE XOAUTH2",
    expected_xoauth2,
    "A2 SELECT INBOX",
    "A3 IDLE",
    "DONE",
    "A4 LOGOUT",
};

IdleLoopOptions options_for(uint16_t port, std::string host = "127.0.0.1")
{
    IdleLoopOptions options;
    options.host = std::move(host);
    options.port = port;
    options.renewal_interval = 30s;
    // Long enough that an unwanted pause would show as a missing reconnect.
    options.failure_pause = 60s;
    options.command_timeout = 3s;
    options.storm_pause_initial = 0ms;
    return options;
}

// One watcher thread whose recorder and stop flag outlive it even if a
// failing test has to leave it behind.
class Watch {
public:
    Watch(IdleLoopOptions options, IdleStopFlag flag = {}, std::function<Result<std::string>()> tokens = {})
        : m_recorder(std::make_shared<Recorder>())
        , m_flag(flag)
    {
        if (!tokens)
            tokens = [] { return Result<std::string>(std::string("ya29.test-token")); };
        auto recorder = m_recorder;
        m_ended = m_finished.get_future();
        m_thread = std::thread([recorder, flag, options = std::move(options), tokens = std::move(tokens),
                                   finished = std::move(m_finished)]() mutable {
            tarnwell::imap::run_idle_loop(*recorder, address, flag, tokens, options,
                [recorder](std::string const& line) { recorder->log(line); });
            finished.set_value();
        });
    }

    ~Watch()
    {
        if (m_thread.joinable())
            join();
    }

    Recorder& recorder() { return *m_recorder; }
    IdleStopFlag& flag() { return m_flag; }

    // Waits for the thread to end on its own.
    bool join(std::chrono::milliseconds timeout = 20s)
    {
        if (m_ended.wait_for(timeout) != std::future_status::ready) {
            ADD_FAILURE() << "watcher did not end";
            m_thread.detach();
            return false;
        }
        m_thread.join();
        return true;
    }

private:
    std::shared_ptr<Recorder> m_recorder;
    IdleStopFlag m_flag;
    std::promise<void> m_finished;
    std::future<void> m_ended;
    std::thread m_thread;
};

// Connection 0 runs `first` between IDLE and its end; every later connection
// idles until `release` opens, then reports a change, which lets a test stop
// the watcher at a point of its choice.
// `idling`, when given, opens once a later connection's IDLE has reached the
// server (the watcher logs "connected" before it sends IDLE).
ScriptedServer::Script first_then_idle(std::function<void(Session&)> first, Gate& release, Gate* idling = nullptr)
{
    return [first = std::move(first), &release, idling](Session& session) {
        if (session.index() == 0) {
            first(session);
            return;
        }
        session.login_and_idle();
        if (idling)
            idling->open();
        session.idle_until(release);
        // A stop ends the watcher's connection without waiting for a report.
        if (session.closes_within(100ms))
            return;
        session.send_line("* 9 EXISTS");
        session.finish_idle_and_logout();
    };
}

TEST(ImapWatcher, MailArrivalWakesEmitsOnceAndReconnectsAtOnce)
{
    Gate release;
    Gate idling;
    ScriptedServer server(first_then_idle(
        [](Session& session) {
            session.login_and_idle(expected_xoauth2);
            session.send_line("* 4 EXISTS");
            session.finish_idle_and_logout();
        },
        release, &idling));
    // By name, so the certificate's DNS entry and server name indication are used.
    Watch watch(options_for(server.port(), "localhost"));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
    ASSERT_TRUE(idling.wait(15s));

    // Stop while idling: the connection is shut down at once, without a
    // report from the server.
    watch.flag().set();
    watch.join();
    release.open();

    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, woke, connected, exit_after_idle }));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
    EXPECT_EQ(server.transcript(0), full_cycle);
    EXPECT_EQ(server.transcript(1), stopped_in_idle);
    EXPECT_EQ(server.server_name(0), "localhost");
    EXPECT_EQ(server.connections(), 2);
}

TEST(ImapWatcher, SilenceRenewsIdleOnTheSameConnectionQuietly)
{
    Gate release;
    Gate idling;
    ScriptedServer server(first_then_idle(
        [](Session& session) {
            session.login_and_idle();
            for (int renewal = 0; renewal < 2; ++renewal) {
                session.expect_done();
                session.set_idle_tag(session.expect("IDLE"));
                session.send_line("+ idling");
            }
            session.send_line("* 1 EXPUNGE");
            session.finish_idle_and_logout();
        },
        release, &idling));
    auto options = options_for(server.port());
    options.renewal_interval = 300ms;
    Watch watch(options);
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, woke, connected }));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
    ASSERT_TRUE(idling.wait(15s));
    watch.flag().set();
    watch.join();
    release.open();
    EXPECT_EQ(server.transcript(0),
        (std::vector<std::string> { "A1 AUTHENTICATE XOAUTH2", expected_xoauth2, "A2 SELECT INBOX", "A3 IDLE", "DONE",
            "A4 IDLE", "DONE", "A5 IDLE", "DONE", "A6 LOGOUT" }));
}

TEST(ImapWatcher, StillHereIsSkippedAndOtherReportsWake)
{
    Gate release;
    Gate idling;
    std::atomic<bool> client_stayed_quiet { false };
    ScriptedServer server(first_then_idle(
        [&](Session& session) {
            session.login_and_idle();
            session.send_line("* OK Still here");
            session.send_line("* ok STILL HERE");
            client_stayed_quiet = !session.read_line(500ms).has_value();
            session.send_line("* 2 FETCH (FLAGS (\\Seen))");
            session.finish_idle_and_logout();
        },
        release, &idling));
    Watch watch(options_for(server.port()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    ASSERT_TRUE(idling.wait(15s));
    watch.flag().set();
    watch.join();
    release.open();
    EXPECT_TRUE(client_stayed_quiet);
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, woke, connected, exit_after_idle }));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
    EXPECT_EQ(server.transcript(0), full_cycle);
}

TEST(ImapWatcher, ReportBeforeTheIdleContinuationStillWakes)
{
    Gate release;
    Gate idling;
    ScriptedServer server(first_then_idle(
        [](Session& session) {
            session.send_line("* OK ready");
            session.send_line(session.expect("AUTHENTICATE XOAUTH2") + " OK done");
            session.send_line(session.expect("SELECT INBOX") + " OK selected");
            session.set_idle_tag(session.expect("IDLE"));
            session.send_line("* 5 EXISTS");
            session.send_line("+ idling");
            session.finish_idle_and_logout();
        },
        release, &idling));
    Watch watch(options_for(server.port()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    ASSERT_TRUE(idling.wait(15s));
    watch.flag().set();
    watch.join();
    release.open();
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
}

TEST(ImapWatcher, TokenFailureRetriesAfterEveryPauseAndStopDuringPauseEndsAfterIt)
{
    std::atomic<int> asked { 0 };
    std::vector<std::chrono::milliseconds> pauses;
    std::mutex mutex;
    IdleStopFlag flag;
    auto options = options_for(1);
    options.failure_pause = 30s;
    options.sleep = [&](std::chrono::milliseconds duration) {
        std::lock_guard lock(mutex);
        pauses.push_back(duration);
        // The stop arrives during the third pause.
        if (pauses.size() == 3)
            flag.set();
    };
    Watch watch(options, flag, [&] {
        ++asked;
        return Result<std::string>(tarnwell::make_error("Not authenticated"));
    });
    watch.join();
    std::string const failed = "[imap-idle] token refresh failed: Not authenticated";
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { failed, failed, failed, exit_at_check }));
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 30s, 30s, 30s }));
    EXPECT_EQ(asked.load(), 3);
}

TEST(ImapWatcher, NoNetworkIsWaitedForAndFailuresRightAfterItsReturnPauseBriefly)
{
    std::vector<std::chrono::milliseconds> pauses;
    std::mutex mutex;
    IdleStopFlag flag;
    auto options = options_for(1);
    options.failure_pause = 10s;
    options.sleep = [&](std::chrono::milliseconds duration) {
        std::lock_guard lock(mutex);
        pauses.push_back(duration);
        if (pauses.size() == 1)
            flag.network_changed(false);
        if (pauses.size() == 2)
            flag.network_changed(true);
        if (pauses.size() == 8)
            flag.set();
    };
    // A token refresh fails while names do not resolve yet.
    Watch watch(options, flag, [] { return Result<std::string>(tarnwell::make_error("Could not resolve host")); });
    watch.join();
    std::string const failed = "[imap-idle] token refresh failed: Could not resolve host";
    EXPECT_EQ(watch.recorder().lines(),
        (std::vector<std::string> { failed, "[imap-idle] network unavailable, waiting for it", failed, failed, failed,
            failed, failed, failed, exit_at_check }));
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 10s, 300s, 1s, 2s, 4s, 8s, 10s, 10s }));
}

TEST(ImapWatcher, NetworkReportsEndARealPauseAndTheWaitForANetwork)
{
    auto options = options_for(1);
    options.failure_pause = 60s;
    IdleStopFlag flag;
    std::atomic<int> asked { 0 };
    Watch watch(options, flag, [&] {
        ++asked;
        return Result<std::string>(tarnwell::make_error("Not authenticated"));
    });
    ASSERT_TRUE(watch.recorder().wait_for_prefix("[imap-idle] token refresh failed: "));
    flag.network_changed(false);
    ASSERT_TRUE(watch.recorder().wait_for_line("[imap-idle] network unavailable, waiting for it", 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(asked.load(), 1);
    flag.network_changed(true);
    ASSERT_TRUE(watch.recorder().wait_for_line("[imap-idle] token refresh failed: Not authenticated", 5s, 2));
    flag.set();
    watch.join();
    EXPECT_EQ(asked.load(), 2);
}

TEST(ImapWatcher, StopDuringARealPauseEndsItAtOnce)
{
    auto options = options_for(1);
    options.failure_pause = 60s;
    IdleStopFlag flag;
    auto started = std::chrono::steady_clock::now();
    Watch watch(options, flag, [] { return Result<std::string>(tarnwell::make_error("Not authenticated")); });
    ASSERT_TRUE(watch.recorder().wait_for_prefix("[imap-idle] token refresh failed: "));
    flag.set();
    watch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_EQ(watch.recorder().lines(),
        (std::vector<std::string> { "[imap-idle] token refresh failed: Not authenticated", exit_at_check }));
}

TEST(ImapWatcher, StopBeforeStartEndsAtOnce)
{
    IdleStopFlag flag;
    flag.set();
    Watch watch(options_for(1), flag);
    watch.join();
    EXPECT_EQ(watch.recorder().lines(), std::vector<std::string> { exit_at_check });
}

// Failures before the IDLE: the line, then the failure pause, then the check.
struct EarlyFailure {
    char const* name;
    ScriptedServer::Script script;
    std::string line;
    std::vector<std::string> transcript;
};

TEST(ImapWatcher, FailuresBeforeIdlePauseThenRetry)
{
    std::vector<EarlyFailure> cases = {
        { "XOAUTH2 refused, error continuation answered with an empty line",
            [](Session& session) {
                session.send_line("* OK Gimap ready");
                auto tag = session.expect("AUTHENTICATE XOAUTH2");
                session.send_line("+ ");
                session.read_line();
                session.send_line("+ eyJzdGF0dXMiOiI0MDAiLCJzY2hlbWVzIjoiQmVhcmVyIiwic2NvcGUiOiJodHRwczovL21haWwuZ29vZ2xlLmNvbS8ifQ==");
                session.read_line();
                session.send_line(tag + " NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
                session.drain(1s);
            },
            "[imap-idle] auth failed: NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)",
            { "A1 AUTHENTICATE XOAUTH2", expected_xoauth2, "" } },
        { "SELECT refused, then LOGOUT",
            [](Session& session) {
                session.send_line("* OK ready");
                session.send_line(session.expect("AUTHENTICATE XOAUTH2") + " OK done");
                session.send_line(session.expect("SELECT INBOX") + " NO [NONEXISTENT] Unknown Mailbox: INBOX (Failure)");
                session.answer_logout();
            },
            "[imap-idle] select INBOX failed: NO [NONEXISTENT] Unknown Mailbox: INBOX (Failure)",
            { "A1 AUTHENTICATE XOAUTH2", "A2 SELECT INBOX", "A3 LOGOUT" } },
        { "untrusted certificate", nullptr,
            "[imap-idle] connect failed: TLS handshake failed: certificate verify failed: unable to get local issuer "
            "certificate",
            {} },
        { "certificate for another address", nullptr,
            "[imap-idle] connect failed: TLS handshake failed: certificate verify failed: IP address mismatch", {} },
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto kind = test.script ? CertKind::Trusted : (test.line.find("IP address") != std::string::npos ? CertKind::WrongName : CertKind::Untrusted);
        // A server that fails the handshake never runs its script.
        ScriptedServer server(test.script ? test.script : [](Session&) {}, kind);
        std::vector<std::chrono::milliseconds> pauses;
        IdleStopFlag flag;
        auto options = options_for(server.port());
        options.sleep = [&](std::chrono::milliseconds duration) {
            pauses.push_back(duration);
            if (pauses.size() == 2)
                flag.set();
        };
        Watch watch(options, flag);
        watch.join();
        EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { test.line, test.line, exit_at_check }));
        EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 60s, 60s }));
        EXPECT_TRUE(watch.recorder().events().empty());
        if (test.script) {
            EXPECT_EQ(server.transcript(0), test.transcript);
        }
    }
}

TEST(ImapWatcher, HostNameMismatchIsRefused)
{
    ScriptedServer server([](Session&) {}, CertKind::WrongName);
    IdleStopFlag flag;
    auto options = options_for(server.port(), "localhost");
    options.sleep = [&](std::chrono::milliseconds) { flag.set(); };
    Watch watch(options, flag);
    watch.join();
    EXPECT_EQ(watch.recorder().lines(),
        (std::vector<std::string> {
            "[imap-idle] connect failed: TLS handshake failed: certificate verify failed: hostname mismatch",
            exit_at_check }));
}

TEST(ImapWatcher, IdleRefusedLogsOutAndReconnectsWithoutPause)
{
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.send_line("* OK ready");
        session.send_line(session.expect("AUTHENTICATE XOAUTH2") + " OK done");
        session.send_line(session.expect("SELECT INBOX") + " OK selected");
        auto tag = session.expect("IDLE");
        if (session.index() > 0) {
            release.wait(20s);
            if (session.closes_within(100ms))
                return;
        }
        session.send_line(tag + " BAD Could not parse command");
        session.answer_logout();
    });
    Watch watch(options_for(server.port()));
    ASSERT_TRUE(server.wait_for_connections(2, 10s));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 10s, 2));
    watch.flag().set();
    watch.join();
    release.open();
    std::string const refused = "[imap-idle] failed to enter IDLE: BAD Could not parse command";
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, refused, connected, exit_after_idle }));
    EXPECT_EQ(server.transcript(0),
        (std::vector<std::string> { "A1 AUTHENTICATE XOAUTH2", "A2 SELECT INBOX", "A3 IDLE", "A4 LOGOUT" }));
    EXPECT_TRUE(watch.recorder().events().empty());
}

TEST(ImapWatcher, ConnectionCutWhileIdlingReconnectsAtOnceWithoutEvent)
{
    for (bool clean : { true, false }) {
        SCOPED_TRACE(clean ? "closed with close_notify" : "cut without close_notify");
        Gate release;
        Gate idling;
        ScriptedServer server(first_then_idle(
            [clean](Session& session) {
                session.login_and_idle();
                if (!clean)
                    session.cut();
            },
            release, &idling));
        Watch watch(options_for(server.port()));
        ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
        ASSERT_TRUE(idling.wait(15s));
        watch.flag().set();
        watch.join();
        release.open();
        EXPECT_EQ(watch.recorder().lines(),
            (std::vector<std::string> {
                connected, "[imap-idle] IDLE error: connection closed by the server", connected, exit_after_idle }));
        EXPECT_TRUE(watch.recorder().events().empty());
    }
}

TEST(ImapWatcher, TwoWatchersGiveTwoEventsPerChange)
{
    Gate report;
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.login_and_idle();
        (session.index() < 2 ? report : release).wait(20s);
        if (session.closes_within(100ms))
            return;
        session.send_line("* 7 EXISTS");
        session.finish_idle_and_logout();
    });
    IdleStopFlag flag;
    Watch first(options_for(server.port()), flag);
    Watch second(options_for(server.port()), flag);
    ASSERT_TRUE(first.recorder().wait_for_line(connected));
    ASSERT_TRUE(second.recorder().wait_for_line(connected));
    report.open();
    ASSERT_TRUE(first.recorder().wait_for_line(connected, 15s, 2));
    ASSERT_TRUE(second.recorder().wait_for_line(connected, 15s, 2));
    flag.set();
    first.join();
    second.join();
    release.open();
    EXPECT_EQ(first.recorder().events(), std::vector<std::string> { "mail-changed null" });
    EXPECT_EQ(second.recorder().events(), std::vector<std::string> { "mail-changed null" });
    EXPECT_EQ(server.connections(), 4);
}

// Bad input from the server: each must end the cycle with a readable line,
// without crashing or holding more than the response bound.
struct HostileCase {
    char const* name;
    ScriptedServer::Script script;
    std::string line;
};

void greet_and_login(Session& session)
{
    session.send_line("* OK ready");
    session.send_line(session.expect("AUTHENTICATE XOAUTH2") + " OK done");
}

TEST(ImapWatcher, HostileServerInputEndsTheCycleCleanly)
{
    std::string const megabyte(1 << 20, 'x');
    std::vector<HostileCase> cases = {
        { "garbage greeting", [](Session& s) { s.send_line("HTTP/1.1 400 Bad Request"); },
            "[imap-idle] connect failed: unexpected greeting: HTTP/1.1 400 Bad Request" },
        { "BYE greeting", [](Session& s) { s.send_line("* BYE Too many simultaneous connections"); },
            "[imap-idle] connect failed: server refused the connection: BYE Too many simultaneous connections" },
        { "silence after connecting", [](Session& s) { s.drain(2s); },
            "[imap-idle] connect failed: timed out waiting for the server greeting" },
        { "1 MB greeting line", [&](Session& s) { s.send_line("* OK " + megabyte); },
            "[imap-idle] connect failed: server sent a line longer than 65536 bytes" },
        { "huge literal during AUTHENTICATE",
            [](Session& s) {
                s.send_line("* OK ready");
                s.expect("AUTHENTICATE XOAUTH2");
                s.send_line("* CAPABILITY {99999999999}");
            },
            "[imap-idle] auth failed: server announced a literal of 99999999999 bytes, more than the 65536 allowed" },
        { "malformed literal",
            [](Session& s) {
                s.send_line("* OK ready");
                s.expect("AUTHENTICATE XOAUTH2");
                s.send_line("* CAPABILITY {12a}");
            },
            "[imap-idle] auth failed: malformed literal announcement: {12a}" },
        { "control bytes in a refusal",
            [](Session& s) { s.send_line("* BYE go\x1b[31maway"); },
            "[imap-idle] connect failed: server refused the connection: BYE go?[31maway" },
        { "BYE during AUTHENTICATE",
            [](Session& s) {
                s.send_line("* OK ready");
                s.expect("AUTHENTICATE XOAUTH2");
                s.send_line("* BYE Shutting down");
            },
            "[imap-idle] auth failed: server closed the connection: BYE Shutting down" },
        { "connection cut during AUTHENTICATE",
            [](Session& s) {
                s.send_line("* OK ready");
                s.expect("AUTHENTICATE XOAUTH2");
                s.cut();
            },
            "[imap-idle] auth failed: connection closed by the server" },
        { "silence after AUTHENTICATE",
            [](Session& s) {
                s.send_line("* OK ready");
                s.expect("AUTHENTICATE XOAUTH2");
                s.drain(2s);
            },
            "[imap-idle] auth failed: timed out waiting for the server's answer" },
        { "endless continuation requests",
            [](Session& s) {
                s.send_line("* OK ready");
                s.expect("AUTHENTICATE XOAUTH2");
                for (int i = 0; i < 10; ++i) {
                    s.send_line("+ ");
                    if (!s.read_line(1s))
                        break;
                }
            },
            "[imap-idle] auth failed: server kept asking for more authentication data" },
        { "BYE during SELECT",
            [](Session& s) {
                greet_and_login(s);
                s.expect("SELECT INBOX");
                s.send_line("* BYE Temporary System Error");
            },
            "[imap-idle] select INBOX failed: server closed the connection: BYE Temporary System Error" },
        { "huge literal during SELECT",
            [](Session& s) {
                greet_and_login(s);
                s.expect("SELECT INBOX");
                s.send_line("* 1 FETCH (BODY[] {4294967296}");
            },
            "[imap-idle] select INBOX failed: server announced a literal of 4294967296 bytes, more than the 65536 allowed" },
        { "BYE before the IDLE continuation",
            [](Session& s) {
                greet_and_login(s);
                s.send_line(s.expect("SELECT INBOX") + " OK selected");
                s.expect("IDLE");
                s.send_line("* BYE Temporary System Error");
            },
            "[imap-idle] failed to enter IDLE: server closed the connection: BYE Temporary System Error" },
        { "silence after IDLE",
            [](Session& s) {
                greet_and_login(s);
                s.send_line(s.expect("SELECT INBOX") + " OK selected");
                s.expect("IDLE");
                s.drain(2s);
            },
            "[imap-idle] failed to enter IDLE: timed out waiting for the IDLE continuation" },
        { "BYE while idling",
            [](Session& s) {
                s.login_and_idle();
                s.send_line("* BYE Temporary System Error");
            },
            "[imap-idle] IDLE error: server closed the connection: BYE Temporary System Error" },
        { "1 MB line while idling",
            [&](Session& s) {
                s.login_and_idle();
                s.send_line("* 1 FETCH " + megabyte);
            },
            "[imap-idle] IDLE error: server sent a line longer than 65536 bytes" },
        { "huge literal while idling",
            [](Session& s) {
                s.login_and_idle();
                s.send_line("* 1 FETCH (BODY[] {18446744073709551615}");
            },
            "[imap-idle] IDLE error: server announced a literal of 18446744073709551615 bytes, more than the 65536 allowed" },
        { "unfinished literal while idling",
            [](Session& s) {
                s.login_and_idle();
                s.send("* 1 FETCH (BODY[] {100}\r\nonly a few bytes");
                s.drain(2s);
            },
            "[imap-idle] IDLE error: timed out in the middle of a server response" },
    };
    for (auto& test : cases) {
        SCOPED_TRACE(test.name);
        ScriptedServer server(test.script);
        IdleStopFlag flag;
        auto options = options_for(server.port());
        options.command_timeout = 700ms;
        options.sleep = [&](std::chrono::milliseconds) { flag.set(); };
        Watch watch(options, flag);
        // Failures in the IDLE phase reconnect at once; stop the next cycle
        // once this one has ended.
        ASSERT_TRUE(watch.recorder().wait_for_line(test.line, 15s));
        flag.set();
        watch.join();
        auto lines = watch.recorder().lines();
        auto found = std::find(lines.begin(), lines.end(), test.line);
        EXPECT_NE(found, lines.end()) << "logged: " << ::testing::PrintToString(lines);
        EXPECT_TRUE(watch.recorder().events().empty());
    }
}

TEST(ImapWatcher, LiteralsAreReadWholeNotAsLines)
{
    // A literal whose bytes look like the tagged answer must not end SELECT.
    Gate release;
    Gate idling;
    ScriptedServer server(first_then_idle(
        [](Session& session) {
            greet_and_login(session);
            auto tag = session.expect("SELECT INBOX");
            auto literal = tag + " NO trap\r\n\r\n";
            session.send("* 1 FETCH (BODY[HEADER] {" + std::to_string(literal.size()) + "}\r\n" + literal + ")\r\n");
            session.send_line(tag + " OK selected");
            session.set_idle_tag(session.expect("IDLE"));
            session.send_line("+ idling");
            session.send("* 2 FETCH (X {5}\r\n\r\n\r\n\r)\r\n");
            session.finish_idle_and_logout();
        },
        release, &idling));
    Watch watch(options_for(server.port()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    ASSERT_TRUE(idling.wait(15s));
    watch.flag().set();
    watch.join();
    release.open();
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, woke, connected, exit_after_idle }));
    EXPECT_EQ(server.transcript(0),
        (std::vector<std::string> { "A1 AUTHENTICATE XOAUTH2", "A2 SELECT INBOX", "A3 IDLE", "DONE", "A4 LOGOUT" }));
}

// Cycles that fail right after the IDLE starts: the first reconnect stays
// immediate, the following ones back off, and a normal wake resets that.
TEST(ImapWatcher, RepeatedIdleFailuresBackOffAndAWakeResetsIt)
{
    ScriptedServer server([](Session& session) {
        session.login_and_idle();
        if (session.index() == 3) {
            session.send_line("* 3 EXISTS");
            session.finish_idle_and_logout();
        } else {
            session.cut();
        }
    });
    std::vector<std::pair<int, std::chrono::milliseconds>> pauses;
    IdleStopFlag flag;
    auto options = options_for(server.port());
    options.storm_pause_initial = 2s;
    options.storm_pause_max = 6s;
    options.sleep = [&](std::chrono::milliseconds duration) {
        pauses.emplace_back(server.connections(), duration);
        if (server.connections() >= 8)
            flag.set();
    };
    Watch watch(options, flag);
    watch.join();
    // Connections 0-2 fail (no pause, 2 s, 4 s), 3 wakes, 4 fails at once,
    // then 2 s, 4 s, 6 s (the cap).
    EXPECT_EQ(pauses,
        (std::vector<std::pair<int, std::chrono::milliseconds>> { { 2, 2s }, { 3, 4s }, { 6, 2s }, { 7, 4s }, { 8, 6s } }));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
}

// Connections made within the window.
int connections_in(IdleLoopOptions options, ScriptedServer& server, std::chrono::milliseconds window)
{
    int before = server.connections();
    IdleStopFlag flag;
    Watch watch(options, flag);
    std::this_thread::sleep_for(window);
    int made = server.connections() - before;
    flag.set();
    watch.join(std::chrono::duration_cast<std::chrono::milliseconds>(options.storm_pause_max) + 20s);
    return made;
}

// Prints reconnects per minute against a server that drops every connection
// right after the IDLE continuation. TARNWELL_IMAP_STORM_SECONDS lengthens
// the window (default 3 s).
TEST(ImapWatcher, ReconnectRateAgainstAServerThatDropsAfterIdle)
{
    ScriptedServer server([](Session& session) {
        session.login_and_idle();
        session.cut();
    });
    auto seconds = std::getenv("TARNWELL_IMAP_STORM_SECONDS") ? std::atoi(std::getenv("TARNWELL_IMAP_STORM_SECONDS")) : 3;
    auto window = std::chrono::milliseconds(seconds * 1000);
    auto options = options_for(server.port());
    options.storm_pause_initial = 0ms;
    int without = connections_in(options, server, window);
    options = options_for(server.port());
    options.storm_pause_initial = 2s;
    options.storm_pause_max = 240s;
    int made_with = connections_in(options, server, window);
    std::printf("[ figures  ] server dropping after IDLE, over %d s: %d connections (%.0f per minute) without "
                "back-off, %d (%.1f per minute) with back-off\n",
        seconds, without, without * 60.0 / seconds, made_with, made_with * 60.0 / seconds);
    // The pauses alone bound the count: immediate, then 2 s, 4 s, 8 s, ...
    int bound = 2;
    for (int pause = 2, total = 0; total + pause <= seconds; total += pause, pause *= 2)
        ++bound;
    EXPECT_LE(made_with, bound);
}

long cpu_ticks_of_thread(pid_t tid)
{
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the parenthesised name; utime and stime are fields 14 and 15.
    auto rest = text.substr(text.rfind(')') + 2);
    std::istringstream fields(rest);
    std::string field;
    long utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            utime = std::stol(field);
        if (index == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// The watcher blocks in the kernel while idle. TARNWELL_IMAP_CPU_SECONDS
// lengthens the measurement (default 3 s).
TEST(ImapWatcher, IdleWatcherHoldsOneConnectionAndUsesNoCpu)
{
    Gate release;
    Gate idling;
    ScriptedServer server(first_then_idle([&](Session& session) {
        session.login_and_idle();
        idling.open();
        release.wait(120s);
        session.send_line("* 1 EXISTS");
        session.finish_idle_and_logout();
    }, release));
    std::atomic<pid_t> watcher_tid { 0 };
    auto recorder = std::make_shared<Recorder>();
    IdleStopFlag flag;
    auto options = options_for(server.port());
    std::promise<void> finished;
    auto ended = finished.get_future();
    std::thread thread([&, finished = std::move(finished)]() mutable {
        watcher_tid = static_cast<pid_t>(syscall(SYS_gettid));
        tarnwell::imap::run_idle_loop(*recorder, address, flag, [] { return Result<std::string>(std::string("t")); },
            options, [recorder](std::string const& line) { recorder->log(line); });
        finished.set_value();
    });
    ASSERT_TRUE(recorder->wait_for_line(connected));
    // Measured from the IDLE on: the watcher logs "connected" before it sends IDLE.
    ASSERT_TRUE(idling.wait(15s));
    auto seconds = std::getenv("TARNWELL_IMAP_CPU_SECONDS") ? std::atoi(std::getenv("TARNWELL_IMAP_CPU_SECONDS")) : 3;
    long before = cpu_ticks_of_thread(watcher_tid);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    long used = cpu_ticks_of_thread(watcher_tid) - before;
    std::printf("[ figures  ] idle watcher thread: %ld clock ticks (1/%ld s) of CPU over %d s, %d connection(s)\n", used,
        sysconf(_SC_CLK_TCK), seconds, server.connections());
    EXPECT_LE(used, 1);
    EXPECT_EQ(server.connections(), 1);
    flag.set();
    release.open();
    ASSERT_EQ(ended.wait_for(20s), std::future_status::ready);
    thread.join();
}

} // namespace

namespace {

// A server that refuses the first token and takes the one after it.
struct RefusingThenAccepting {
    static void refuse(Session& session)
    {
        session.send_line("* OK ready");
        auto tag = session.expect("AUTHENTICATE XOAUTH2");
        session.send_line("+ ");
        (void)session.read_line();
        session.send_line("+ eyJzdGF0dXMiOiI0MDAifQ==");
        (void)session.read_line();
        session.send_line(tag + " NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)");
    }
};

// The provider as the watcher sees it: one current token that a forced
// refresh replaces, or answers with `refresh_error`.
struct TokenProviderDouble {
    std::mutex mutex;
    std::string current = "ya29.revoked";
    std::vector<std::string> rejected;
    std::optional<std::string> refresh_error;

    void install(IdleLoopOptions& options)
    {
        options.force_refresh = [this](std::string const& token) -> Result<std::string> {
            std::lock_guard lock(mutex);
            rejected.push_back(token);
            if (refresh_error)
                return tarnwell::make_error(*refresh_error);
            current = "ya29.fresh";
            return current;
        };
    }
    std::function<Result<std::string>()> tokens()
    {
        return [this] {
            std::lock_guard lock(mutex);
            return Result<std::string>(current);
        };
    }
};

} // namespace

TEST(ImapWatcher, ARefusedTokenIsRefreshedBeforeTheNextAttempt)
{
    Gate release;
    ScriptedServer server([&](Session& session) {
        if (session.index() == 0)
            return RefusingThenAccepting::refuse(session);
        // base64("user=me@example.com\x01auth=Bearer ya29.fresh\x01\x01")
        session.login_and_idle("dXNlcj1tZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LmZyZXNoAQE=");
        session.idle_until(release);
        (void)session.closes_within(100ms);
    });
    TokenProviderDouble provider;
    IdleStopFlag flag;
    auto options = options_for(server.port());
    std::vector<std::chrono::milliseconds> pauses;
    options.sleep = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
    provider.install(options);
    Watch watch(options, flag, provider.tokens());
    ASSERT_TRUE(watch.recorder().wait_for_line(connected));
    flag.set();
    watch.join();
    release.open();
    EXPECT_EQ(provider.rejected, std::vector<std::string> { "ya29.revoked" });
    EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds> { 60s });
    EXPECT_EQ(watch.recorder().lines(),
        (std::vector<std::string> {
            "[imap-idle] auth failed: NO [AUTHENTICATIONFAILED] Invalid credentials (Failure)", connected, exit_after_idle }));
}

TEST(ImapWatcher, ARefreshAnsweredWithInvalidGrantEndsTheWatcherAsExpired)
{
    ScriptedServer server([](Session& session) { RefusingThenAccepting::refuse(session); });
    TokenProviderDouble provider;
    provider.refresh_error = R"(Token refresh failed: {"error":"invalid_grant","error_description":"Token has been expired or revoked."})";
    auto options = options_for(server.port());
    options.sleep = [](std::chrono::milliseconds) { ADD_FAILURE() << "an expired sign-in must not pause and retry"; };
    provider.install(options);
    Watch watch(options, {}, provider.tokens());
    watch.join();
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "session-expired null" });
    ASSERT_EQ(watch.recorder().lines().size(), 3u);
    EXPECT_EQ(watch.recorder().lines().back(), "[imap-idle] the sign-in has expired, exiting");
    EXPECT_EQ(server.connections(), 1);
}

TEST(ImapWatcher, AnAddressTheServerKeepsRefusingGetsOneRefreshAndThePausesOfAnyFailure)
{
    ScriptedServer server([](Session& session) { RefusingThenAccepting::refuse(session); });
    TokenProviderDouble provider;
    IdleStopFlag flag;
    auto options = options_for(server.port());
    std::vector<std::chrono::milliseconds> pauses;
    options.sleep = [&](std::chrono::milliseconds pause) {
        pauses.push_back(pause);
        if (pauses.size() == 3)
            flag.set();
    };
    provider.install(options);
    Watch watch(options, flag, provider.tokens());
    watch.join();
    EXPECT_EQ(provider.rejected, std::vector<std::string> { "ya29.revoked" });
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 60s, 60s, 60s }));
    EXPECT_EQ(server.connections(), 3);
}

TEST(ImapWatcher, MailThatCameDuringAnOutageIsSignalledOnReconnect)
{
    struct Case {
        char const* name;
        char const* exists_after;
        std::vector<std::string> events;
    };
    for (auto const& test : { Case { "size changed", "* 4 EXISTS", { "mail-changed null" } },
             Case { "size unchanged", "* 3 EXISTS", {} } }) {
        SCOPED_TRACE(test.name);
        Gate release;
        ScriptedServer server([&](Session& session) {
            session.send_line("* OK ready");
            session.send_line(session.expect("AUTHENTICATE XOAUTH2") + " OK done");
            auto tag = session.expect("SELECT INBOX");
            session.send_line(session.index() == 0 ? "* 3 EXISTS" : test.exists_after);
            session.send_line("* OK [UIDNEXT 10] Predicted next UID.");
            session.send_line(tag + " OK [READ-WRITE] selected");
            session.set_idle_tag(session.expect("IDLE"));
            session.send_line("+ idling");
            if (session.index() == 0)
                return session.cut(); // the outage
            session.idle_until(release);
            (void)session.closes_within(100ms);
        });
        Watch watch(options_for(server.port()));
        ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(watch.recorder().events(), test.events);
        watch.flag().set();
        watch.join();
        release.open();
    }
}

TEST(ImapWatcher, PreauthGreetingSkipsAuthenticate)
{
    Gate release;
    Gate idling;
    ScriptedServer server([&](Session& session) {
        session.send_line("* PREAUTH IMAP4rev1 server logged in as me");
        session.send_line(session.expect("SELECT INBOX") + " OK selected");
        session.set_idle_tag(session.expect("IDLE"));
        session.send_line("+ idling");
        idling.open();
        session.idle_until(release);
        (void)session.closes_within(100ms);
    });
    Watch watch(options_for(server.port()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected));
    ASSERT_TRUE(idling.wait(15s));
    watch.flag().set();
    watch.join();
    release.open();
    EXPECT_EQ(server.transcript(0), (std::vector<std::string> { "A1 SELECT INBOX", "A2 IDLE" }));
}

TEST(ImapWatcher, AMalformedLineInIdleIsAWakeUpNotAnError)
{
    Gate release;
    Gate idling;
    ScriptedServer server(first_then_idle(
        [](Session& session) {
            session.login_and_idle();
            session.send_line("A77 MAYBE (this is no IMAP response)");
            session.finish_idle_and_logout();
        },
        release, &idling));
    Watch watch(options_for(server.port()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    ASSERT_TRUE(idling.wait(15s));
    watch.flag().set();
    watch.join();
    release.open();
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, woke, connected, exit_after_idle }));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
    EXPECT_EQ(server.transcript(0), full_cycle);
}

TEST(ImapWatcher, UntaggedLinesCannotStretchACommandPastItsDeadline)
{
    ScriptedServer server([](Session& session) {
        greet_and_login(session);
        session.expect("SELECT INBOX");
        // One untagged line every 300 ms, for longer than the 1 s limit.
        for (int i = 0; i < 15; ++i) {
            session.send_line("* " + std::to_string(i) + " EXISTS");
            if (session.closes_within(300ms))
                return;
        }
    });
    IdleStopFlag flag;
    auto options = options_for(server.port());
    options.command_timeout = 1s;
    options.sleep = [&](std::chrono::milliseconds) { flag.set(); };
    auto started = std::chrono::steady_clock::now();
    Watch watch(options, flag);
    watch.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(watch.recorder().lines(),
        (std::vector<std::string> { "[imap-idle] select INBOX failed: timed out waiting for the server's answer", exit_at_check }));
}
