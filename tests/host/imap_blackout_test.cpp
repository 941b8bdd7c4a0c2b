// A network blackout: the watcher and a scripted TLS server share a private
// network namespace (unshare -rn) whose loopback goes down and comes back;
// mail that arrived meanwhile is signalled after the reconnect. The parent
// case runs this binary's child case inside the namespace.
#include "imap_test_server.h"
#include "watcher.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace imap_test;
using tarnwell::IdleStopFlag;
using tarnwell::Result;

namespace {

bool run(std::string const& command) { return std::system(command.c_str()) == 0; }

TEST(ImapBlackout, MailDuringAnOutageIsSignalledAfterTheNetworkReturns)
{
    if (!run("unshare -rn true 2>/dev/null"))
        GTEST_SKIP() << "unshare -rn is not permitted here";
    char self[4096];
    auto length = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    // The child makes a test CA of its own; this process's bundle would hold
    // another of the same name.
    std::string command = "env -u SSL_CERT_FILE TARNWELL_BLACKOUT_CHILD=1 unshare -rn '" + std::string(self)
        + "' --gtest_filter=ImapBlackoutChild.Run 2>&1";
    FILE* child = popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    while (size_t count = fread(buffer, 1, sizeof buffer, child))
        output.append(buffer, count);
    int status = pclose(child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    if (auto at = output.find("[ figures  ]"); at != std::string::npos)
        std::printf("%s\n", output.substr(at, output.find('\n', at) - at).c_str());
}

TEST(ImapBlackoutChild, Run)
{
    if (!std::getenv("TARNWELL_BLACKOUT_CHILD"))
        GTEST_SKIP() << "runs only inside the blackout case's network namespace";
    ASSERT_TRUE(run("ip link set lo up"));
    Gate done;
    ScriptedServer server([&](Session& session) {
        session.send_line("* OK ready");
        session.send_line(session.expect("AUTHENTICATE XOAUTH2") + " OK done");
        auto tag = session.expect("SELECT INBOX");
        // The first connection sees 3 messages; any later one, after the outage, 4.
        session.send_line(session.index() == 0 ? "* 3 EXISTS" : "* 4 EXISTS");
        session.send_line(tag + " OK [READ-WRITE] selected");
        session.set_idle_tag(session.expect("IDLE"));
        session.send_line("+ idling");
        done.wait(60s);
    });
    IdleStopFlag flag;
    tarnwell::imap::IdleLoopOptions options;
    options.host = "127.0.0.1";
    options.port = server.port();
    options.renewal_interval = 1s; // an outage shows at the next renewal
    options.command_timeout = 1s;
    options.failure_pause = 300ms;
    options.storm_pause_initial = 300ms;
    options.storm_pause_max = 300ms;
    auto recorder = std::make_shared<Recorder>();
    std::thread watcher([&] {
        tarnwell::imap::run_idle_loop(*recorder, "me@example.com", flag,
            [] { return Result<std::string>(std::string("ya29.test-token")); }, options,
            [recorder](std::string const& line) { recorder->log(line); });
    });
    // Joins the watcher however the case ends.
    struct Stop {
        IdleStopFlag& flag;
        std::thread& watcher;
        Gate& done;
        ~Stop()
        {
            flag.set();
            watcher.join();
            done.open();
        }
    } stop { flag, watcher, done };
    ASSERT_TRUE(recorder->wait_for_line("[imap-idle] connected, entering IDLE")) << ::testing::PrintToString(recorder->lines());

    ASSERT_TRUE(run("ip link set lo down"));
    ASSERT_TRUE(recorder->wait_for_prefix("[imap-idle] IDLE error: ", 15s));
    ASSERT_TRUE(recorder->wait_for_prefix("[imap-idle] connect failed: ", 15s));
    EXPECT_TRUE(recorder->events().empty());
    auto restored = std::chrono::steady_clock::now();
    ASSERT_TRUE(run("ip link set lo up"));
    ASSERT_TRUE(recorder->wait_for_events(1, 15s));
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restored);
    std::printf("[ figures  ] loopback back up to mail-changed for mail that came during the outage: %lld ms\n",
        static_cast<long long>(latency.count()));
    EXPECT_EQ(recorder->events(), std::vector<std::string> { "mail-changed null" });
}

} // namespace
