// start_imap_idle and stop_imap_idle through the command table: argument
// checks, the shared stop flag, and a watcher that reaches a scripted server.
#include "idle_commands.h"
#include "imap_test_server.h"
#include "network_watch.h"
#include "runtime.h"

#include <future>

using namespace imap_test;
using tarnwell::AppContext;
using tarnwell::CommandTable;
using tarnwell::Responder;
using tarnwell::Result;

namespace {

struct Answer {
    bool ok;
    nlohmann::json value;
};

class IdleCommands : public ::testing::Test {
protected:
    void register_commands(uint16_t port)
    {
        m_settings.imap_host = "127.0.0.1";
        m_settings.imap_port = port;
        tarnwell::IdleCommandOptions options;
        options.log = [recorder = m_recorder](std::string const& line) { recorder->log(line); };
        options.tokens = [this](tarnwell::Settings const& settings) {
            ++m_token_calls;
            m_token_host = settings.imap_host;
            return Result<std::string>(std::string("ya29.test-token"));
        };
        options.loop.failure_pause = 100ms;
        options.loop.command_timeout = 3s;
        m_network_report = tarnwell::register_idle_commands(m_table, m_context, options);
    }

    Answer call(std::string const& name, nlohmann::json args)
    {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        m_table.dispatch(name, std::move(args), Responder([promise](bool ok, nlohmann::json value) {
            promise->set_value({ ok, std::move(value) });
        }));
        if (future.wait_for(10s) != std::future_status::ready)
            return { false, "no answer" };
        return future.get();
    }

    tarnwell::Runtime m_runtime { 2, 2 };
    CommandTable m_table { m_runtime };
    std::shared_ptr<Recorder> m_recorder = std::make_shared<Recorder>();
    tarnwell::Settings m_settings;
    AppContext m_context { m_runtime, *m_recorder, m_settings };
    std::atomic<int> m_token_calls { 0 };
    std::string m_token_host;
    tarnwell::WatcherNetworkReport m_network_report;
};

TEST_F(IdleCommands, StartRejectsAMissingOrNonStringEmailAndTouchesNothing)
{
    register_commands(1);
    struct Case {
        nlohmann::json args;
        std::string error;
    };
    std::vector<Case> cases = {
        { nlohmann::json::object(), "invalid args `email` for command `start_imap_idle`: missing required key" },
        { nullptr, "invalid args `email` for command `start_imap_idle`: missing required key" },
        { { { "mail", "me@example.com" } }, "invalid args `email` for command `start_imap_idle`: missing required key" },
        { { { "email", 42 } }, "invalid args `email` for command `start_imap_idle`: expected a string, got number" },
        { { { "email", nullptr } }, "invalid args `email` for command `start_imap_idle`: expected a string, got null" },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.args.dump());
        auto answer = call("start_imap_idle", test.args);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, test.error);
    }
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(m_recorder->lines().empty());
    EXPECT_EQ(m_token_calls.load(), 0);
}

TEST_F(IdleCommands, StopAnswersNullWithoutAWatcher)
{
    register_commands(1);
    for (int i = 0; i < 2; ++i) {
        auto answer = call("stop_imap_idle", nlohmann::json::object());
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.value, nullptr);
    }
    EXPECT_EQ(m_recorder->lines(), (std::vector<std::string> { "[imap-idle] stop requested", "[imap-idle] stop requested" }));
}

TEST_F(IdleCommands, StartRunsAWatcherAndStopEndsItsIdleAtOnce)
{
    Gate report;
    Gate idling;
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.login_and_idle();
        if (session.index() == 0) {
            report.wait(20s);
        } else {
            idling.open();
            session.idle_until(release);
        }
        if (session.closes_within(100ms))
            return;
        session.send_line("* 2 EXISTS");
        session.finish_idle_and_logout();
    });
    register_commands(server.port());
    // A stop request from before does not touch a watcher started after it.
    EXPECT_TRUE(call("stop_imap_idle", nlohmann::json::object()).ok);

    auto answer = call("start_imap_idle", { { "email", "me@example.com" } });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.value, nullptr);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] connected, entering IDLE"));
    EXPECT_EQ(m_token_host, "127.0.0.1");
    report.open();
    ASSERT_TRUE(m_recorder->wait_for_events(1));
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] connected, entering IDLE", 15s, 2));

    // The IDLE command follows the log line: wait until the server has it.
    ASSERT_TRUE(idling.wait(15s));
    answer = call("stop_imap_idle", nlohmann::json::object());
    EXPECT_TRUE(answer.ok);
    // The server has not said anything: the stop shut the connection down.
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set after IDLE, exiting"));
    release.open();
    EXPECT_EQ(m_recorder->lines(),
        (std::vector<std::string> { "[imap-idle] stop requested", "[imap-idle] spawning IDLE loop for me@example.com",
            "[imap-idle] connected, entering IDLE", "[imap-idle] IDLE woke up (mailbox changed or keepalive)",
            "[imap-idle] connected, entering IDLE", "[imap-idle] stop requested",
            "[imap-idle] stop flag set after IDLE, exiting" }));
    EXPECT_EQ(m_recorder->events(), std::vector<std::string> { "mail-changed null" });
    EXPECT_EQ(server.transcript(0)[1], "dXNlcj1tZUBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnRlc3QtdG9rZW4BAQ==");
}

TEST_F(IdleCommands, DefaultRegistrationAddsBothCommands)
{
    tarnwell::register_idle_commands(m_table, m_context);
    // Registered commands answer for themselves; only an unknown name gets
    // the table's "unknown command".
    auto start = call("start_imap_idle", nlohmann::json::object());
    EXPECT_FALSE(start.ok);
    EXPECT_EQ(start.value.get<std::string>().find("unknown command"), std::string::npos) << start.value;
    auto stop = call("stop_imap_idle", nlohmann::json::object());
    EXPECT_TRUE(stop.ok) << stop.value;
}

TEST_F(IdleCommands, StartReplacesTheRunningWatcher)
{
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.login_and_idle();
        session.idle_until(release);
        (void)session.closes_within(100ms);
    });
    register_commands(server.port());
    EXPECT_TRUE(call("start_imap_idle", { { "email", "me@example.com" } }).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] connected, entering IDLE"));
    std::this_thread::sleep_for(100ms);
    // Another start, for another address: the first watcher goes at once.
    EXPECT_TRUE(call("start_imap_idle", { { "email", "other@example.com" } }).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set after IDLE, exiting"));
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] connected, entering IDLE", 15s, 2));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(call("stop_imap_idle", nlohmann::json::object()).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set after IDLE, exiting", 15s, 2));
    release.open();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.connections(), 2);
    // One exit line per watcher: none is left running.
    auto lines = m_recorder->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[imap-idle] stop flag set after IDLE, exiting"), 2);
    EXPECT_EQ(server.transcript(1)[1], "dXNlcj1vdGhlckBleGFtcGxlLmNvbQFhdXRoPUJlYXJlciB5YTI5LnRlc3QtdG9rZW4BAQ==");
}

TEST_F(IdleCommands, NetworkReportsReachTheRunningWatcherAndTheNextOne)
{
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.login_and_idle();
        session.idle_until(release);
        (void)session.closes_within(100ms);
    });
    register_commands(server.port());
    std::string const connected = "[imap-idle] connected, entering IDLE";
    std::string const waiting = "[imap-idle] network unavailable, waiting for it";
    EXPECT_TRUE(call("start_imap_idle", { { "email", "me@example.com" } }).ok);
    ASSERT_TRUE(m_recorder->wait_for_line(connected));
    std::this_thread::sleep_for(100ms);
    m_network_report(true);
    ASSERT_TRUE(m_recorder->wait_for_line(connected, 5s, 2));
    std::this_thread::sleep_for(100ms);
    m_network_report(false);
    ASSERT_TRUE(m_recorder->wait_for_line(waiting, 5s));
    EXPECT_TRUE(call("stop_imap_idle", nlohmann::json::object()).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set, exiting", 5s));

    // Started while the desktop still has no network: it waits for one.
    EXPECT_TRUE(call("start_imap_idle", { { "email", "me@example.com" } }).ok);
    ASSERT_TRUE(m_recorder->wait_for_line(waiting, 5s, 2));
    m_network_report(true);
    ASSERT_TRUE(m_recorder->wait_for_line(connected, 5s, 3));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(call("stop_imap_idle", nlohmann::json::object()).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set after IDLE, exiting", 5s));
    release.open();
    EXPECT_EQ(server.connections(), 3);
    auto lines = m_recorder->lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[imap-idle] network changed, reconnecting"), 2) << ::testing::PrintToString(lines);
}

// The shell's wiring: GIO's default monitor, the shell's watch of it, and
// the report the commands return.
TEST_F(IdleCommands, ARouteChangeOfGiosMonitorMakesTheRunningWatcherReconnect)
{
    Gate release;
    ScriptedServer server([&](Session& session) {
        session.login_and_idle();
        session.idle_until(release);
        (void)session.closes_within(100ms);
    });
    register_commands(server.port());
    tarnwell::NetworkWatch watch(*m_recorder, m_network_report);
    EXPECT_TRUE(call("start_imap_idle", { { "email", "me@example.com" } }).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] connected, entering IDLE"));
    std::this_thread::sleep_for(100ms);
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    g_signal_emit_by_name(monitor, "network-changed", g_network_monitor_get_network_available(monitor));
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] network changed, reconnecting", 5s));
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] connected, entering IDLE", 5s, 2));
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(call("stop_imap_idle", nlohmann::json::object()).ok);
    ASSERT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set after IDLE, exiting", 5s));
    release.open();
    EXPECT_EQ(server.connections(), 2);
}

TEST_F(IdleCommands, TheAddressInTheStartLineIsEscaped)
{
    register_commands(1);
    EXPECT_TRUE(call("start_imap_idle", { { "email", "me@example.com\n[imap-idle] connected, entering IDLE" } }).ok);
    ASSERT_TRUE(m_recorder->wait_for_prefix("[imap-idle] spawning"));
    EXPECT_EQ(m_recorder->lines().at(0),
        "[imap-idle] spawning IDLE loop for me@example.com?[imap-idle] connected, entering IDLE");
    EXPECT_TRUE(call("stop_imap_idle", nlohmann::json::object()).ok);
    // The watcher uses this fixture's token source: let it end first.
    EXPECT_TRUE(m_recorder->wait_for_line("[imap-idle] stop flag set, exiting"));
}

} // namespace
