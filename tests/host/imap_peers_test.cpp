// The watcher against real peers: the project's fake Gmail IMAP face and, in
// the rig, a real Dovecot that checks XOAUTH2 tokens against the fake.
#include "fake_google.h"
#include "watcher.h"
#include "imap_test_server.h"

#include <curl/curl.h>
#include <future>

using namespace imap_test;
using tarnwell::IdleStopFlag;
using tarnwell::Result;
using tarnwell::imap::IdleLoopOptions;

namespace {

std::string const connected = "[imap-idle] connected, entering IDLE";
std::string const woke = "[imap-idle] IDLE woke up (mailbox changed or keepalive)";
std::string const exit_after_idle = "[imap-idle] stop flag set after IDLE, exiting";
std::string const exit_at_check = "[imap-idle] stop flag set, exiting";
std::string const network_moved = "[imap-idle] network changed, reconnecting";
std::string const network_gone = "[imap-idle] network unavailable, waiting for it";

std::string read_file(std::string const& path)
{
    std::ifstream in(path);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Adds a CA bundle to the one SSL_CERT_FILE names for the life of the object.
class ExtraTrust {
public:
    explicit ExtraTrust(std::string const& ca_file)
    {
        char const* current = std::getenv("SSL_CERT_FILE");
        if (current)
            m_previous = current;
        char pattern[] = "/tmp/tarnwell-imap-peer-ca-XXXXXX";
        int fd = mkstemp(pattern);
        ::close(fd);
        m_path = pattern;
        std::ofstream out(m_path);
        out << (m_previous ? read_file(*m_previous) : std::string()) << "\n" << read_file(ca_file);
        out.close();
        setenv("SSL_CERT_FILE", m_path.c_str(), 1);
    }
    ~ExtraTrust()
    {
        if (m_previous)
            setenv("SSL_CERT_FILE", m_previous->c_str(), 1);
        else
            unsetenv("SSL_CERT_FILE");
        std::remove(m_path.c_str());
    }

private:
    std::optional<std::string> m_previous;
    std::string m_path;
};

std::pair<std::string, uint16_t> split_host(std::string const& text)
{
    auto colon = text.rfind(':');
    return { text.substr(0, colon), static_cast<uint16_t>(std::stoi(text.substr(colon + 1))) };
}

class Watch {
public:
    Watch(IdleLoopOptions options, std::string address, std::string token, IdleStopFlag flag = {})
        : m_recorder(std::make_shared<Recorder>())
    {
        auto recorder = m_recorder;
        m_ended = m_finished.get_future();
        m_thread = std::thread([=, finished = std::move(m_finished)]() mutable {
            tarnwell::imap::run_idle_loop(*recorder, address, flag, [token] { return Result<std::string>(token); },
                options, [recorder](std::string const& line) { recorder->log(line); });
            finished.set_value();
        });
    }
    ~Watch()
    {
        if (m_ended.wait_for(30s) == std::future_status::ready) {
            m_thread.join();
        } else {
            ADD_FAILURE() << "watcher did not end";
            m_thread.detach();
        }
    }
    Recorder& recorder() { return *m_recorder; }

private:
    std::shared_ptr<Recorder> m_recorder;
    std::promise<void> m_finished;
    std::future<void> m_ended;
    std::thread m_thread;
};

// The watcher logs "connected, entering IDLE" before it sends IDLE: the fake
// tells when the server itself has the connection idling.
bool wait_until_idling(tarnwell::testing_support::FakeGoogle const& fake)
{
    auto status = fake.control("POST", "/imap/wait-idling", { { "count", 1 }, { "timeoutMs", 20000 } });
    if (status.is_error())
        ADD_FAILURE() << status.error().message;
    return !status.is_error();
}

IdleLoopOptions peer_options(std::string const& host_and_port)
{
    IdleLoopOptions options;
    std::tie(options.host, options.port) = split_host(host_and_port);
    options.failure_pause = 60s;
    options.command_timeout = 10s;
    return options;
}

TEST(ImapFakeGoogle, DeliveryWakesTheWatcherAndFaultsEndCyclesAsTheyShould)
{
    auto started = tarnwell::testing_support::FakeGoogle::start();
    ASSERT_FALSE(started.is_error()) << started.error().message;
    auto& fake = *started.value();
    ExtraTrust trust(fake.ca_file());
    auto tokens = fake.issue_tokens();
    ASSERT_FALSE(tokens.is_error()) << tokens.error().message;
    auto token = tokens.value().at("access_token").get<std::string>();

    IdleStopFlag flag;
    {
        Watch watch(peer_options(fake.imap_host()), fake.email(), token, flag);
        ASSERT_TRUE(watch.recorder().wait_for_line(connected));
        ASSERT_FALSE(fake.deliver({ { "from", "Ada <ada@example.org>" }, { "subject", "Hello" } }).is_error());
        ASSERT_TRUE(watch.recorder().wait_for_events(1));
        ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
        // A fault added before this connection's IDLE would cut it instead.
        ASSERT_TRUE(wait_until_idling(fake));

        // Cut once idling: the error line, then a new connection at once.
        ASSERT_FALSE(fake.add_fault({ { "endpoint", "imap" }, { "kind", "cut-while-idling" } }).is_error());
        ASSERT_FALSE(fake.control("POST", "/messages", { { "from", "b@example.org" }, { "subject", "Two" } }).is_error());
        ASSERT_TRUE(watch.recorder().wait_for_events(2));
        ASSERT_TRUE(watch.recorder().wait_for_prefix("[imap-idle] IDLE error: "));
        ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 4));
        ASSERT_TRUE(wait_until_idling(fake));

        // A stop ends the IDLE at once; a delivery after it signals nothing.
        flag.set();
        ASSERT_FALSE(fake.deliver({ { "from", "c@example.org" }, { "subject", "Three" } }).is_error());
        ASSERT_TRUE(watch.recorder().wait_for_line(exit_after_idle));
        EXPECT_EQ(watch.recorder().lines(),
            (std::vector<std::string> { connected, woke, connected, woke, connected,
                "[imap-idle] IDLE error: connection closed by the server", connected, exit_after_idle }));
        EXPECT_EQ(watch.recorder().events(), (std::vector<std::string> { "mail-changed null", "mail-changed null" }));
    }

    // The fake's log of the first session: our exact commands.
    auto log = fake.control("GET", "/imap/log");
    ASSERT_FALSE(log.is_error()) << log.error().message;
    ASSERT_TRUE(log.value().is_array() && !log.value().empty());
    std::vector<std::string> sent;
    auto first_session = log.value().front().value("session", 0);
    for (auto const& entry : log.value()) {
        if (entry.value("session", 0) == first_session && entry.value("dir", "") == "<")
            sent.push_back(entry.value("line", ""));
    }
    ASSERT_EQ(sent.size(), 6u) << ::testing::PrintToString(sent);
    EXPECT_EQ(sent[0], "A1 AUTHENTICATE XOAUTH2");
    EXPECT_EQ(sent[1].find(token), std::string::npos); // sent in base64 only
    EXPECT_EQ(sent[2], "A2 SELECT INBOX");
    EXPECT_EQ(sent[3], "A3 IDLE");
    EXPECT_EQ(sent[4], "DONE");
    EXPECT_EQ(sent[5], "A4 LOGOUT");
}

// The desktop's network monitor as the shell passes it on: a change while
// idling reconnects at once (the failure pause is a minute), no network means
// waiting without attempts, and its return reconnects at once and signals the
// mail that came meanwhile.
void follow_network_reports(Watch& watch, IdleStopFlag const& flag,
    std::function<bool(std::string const&)> const& deliver, std::function<bool()> const& idling)
{
    auto& recorder = watch.recorder();
    ASSERT_TRUE(recorder.wait_for_line(connected));
    ASSERT_TRUE(idling());
    // Another Wi-Fi: the routes changed, the availability did not.
    flag.network_changed(true);
    ASSERT_TRUE(recorder.wait_for_line(connected, 5s, 2));
    ASSERT_TRUE(idling());

    flag.network_changed(false);
    ASSERT_TRUE(recorder.wait_for_line(network_gone, 5s));
    ASSERT_TRUE(deliver("While offline"));
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(recorder.lines().size(), 5u) << "no attempt while there is no network";

    flag.network_changed(true);
    ASSERT_TRUE(recorder.wait_for_events(1, 5s));
    ASSERT_TRUE(recorder.wait_for_line(connected, 5s, 3));
    ASSERT_TRUE(idling());
    flag.set();
    ASSERT_TRUE(recorder.wait_for_line(exit_after_idle, 15s));
    EXPECT_EQ(recorder.lines(),
        (std::vector<std::string> {
            connected, network_moved, connected, network_moved, network_gone, connected, exit_after_idle }));
    EXPECT_EQ(recorder.events(), std::vector<std::string> { "mail-changed null" });
}

TEST(ImapFakeGoogle, NetworkChangesReconnectAtOnceAndNoNetworkIsWaitedFor)
{
    auto started = tarnwell::testing_support::FakeGoogle::start();
    ASSERT_FALSE(started.is_error()) << started.error().message;
    auto& fake = *started.value();
    ExtraTrust trust(fake.ca_file());
    auto token = fake.issue_tokens().value().at("access_token").get<std::string>();
    IdleStopFlag flag;
    Watch watch(peer_options(fake.imap_host()), fake.email(), token, flag);
    follow_network_reports(
        watch, flag,
        [&](std::string const& subject) {
            return !fake.deliver({ { "from", "ada@example.org" }, { "subject", subject } }).is_error();
        },
        [&] { return wait_until_idling(fake); });
}

TEST(ImapFakeGoogle, RefusalsPauseAndRetry)
{
    auto started = tarnwell::testing_support::FakeGoogle::start();
    ASSERT_FALSE(started.is_error()) << started.error().message;
    auto& fake = *started.value();
    ExtraTrust trust(fake.ca_file());
    auto token = fake.issue_tokens().value().at("access_token").get<std::string>();

    struct Case {
        char const* name;
        std::string address;
        char const* fault;
        std::string prefix;
    };
    std::vector<Case> cases = {
        { "address that does not own the token", "someone-else@example.com", nullptr, "[imap-idle] auth failed: " },
        { "refused token", fake.email(), "refuse-auth", "[imap-idle] auth failed: " },
        { "BYE greeting", fake.email(), "bad-greeting", "[imap-idle] connect failed: server refused the connection: " },
    };
    for (auto const& test : cases) {
        SCOPED_TRACE(test.name);
        if (test.fault) {
            ASSERT_FALSE(fake.add_fault({ { "endpoint", "imap" }, { "kind", test.fault }, { "count", 2 } }).is_error());
        }
        IdleStopFlag flag;
        std::vector<std::chrono::milliseconds> pauses;
        auto options = peer_options(fake.imap_host());
        options.sleep = [&](std::chrono::milliseconds duration) {
            pauses.push_back(duration);
            if (pauses.size() == 2)
                flag.set();
        };
        {
            Watch watch(options, test.address, token, flag);
            ASSERT_TRUE(watch.recorder().wait_for_line(exit_at_check));
            auto lines = watch.recorder().lines();
            ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
            EXPECT_TRUE(lines[0].starts_with(test.prefix)) << lines[0];
            EXPECT_TRUE(lines[1].starts_with(test.prefix)) << lines[1];
            EXPECT_EQ(lines[0].find(token), std::string::npos);
            EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 60s, 60s }));
        }
        (void)fake.control("DELETE", "/faults");
    }
}

// A control call to the rig's fake (TARNWELL_FAKE_CONTROL).
Result<nlohmann::json> rig_control(std::string const& path, nlohmann::json const& body)
{
    char const* control = std::getenv("TARNWELL_FAKE_CONTROL");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    std::string url = std::string(control) + path;
    std::string payload = body.dump();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* user) {
        static_cast<std::string*>(user)->append(data, size * count);
        return size * count;
    });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &answer);
    auto rc = curl_easy_perform(curl.get());
    curl_slist_free_all(headers);
    if (rc != CURLE_OK)
        return tarnwell::make_error(curl_easy_strerror(rc));
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded())
        return tarnwell::make_error("not JSON: " + answer);
    return parsed;
}

class ImapDovecot : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (char const* variable : { "TARNWELL_DOVECOT_IMAP", "TARNWELL_DOVECOT_MAILDIR", "TARNWELL_FAKE_CONTROL" }) {
            if (!std::getenv(variable))
                GTEST_SKIP() << variable << " is not set: run under scripts/with-rig with Dovecot installed";
        }
        auto tokens = rig_control("/tokens", nlohmann::json::object());
        ASSERT_FALSE(tokens.is_error()) << tokens.error().message;
        m_token = tokens.value().at("access_token").get<std::string>();
        char const* email = std::getenv("TARNWELL_FAKE_EMAIL");
        m_email = email ? email : "me@example.com";
    }

    static bool deliver(std::string const& subject)
    {
        std::string command = std::string(TARNWELL_SOURCE_DIR) + "/scripts/rig-deliver --subject '" + subject + "' >/dev/null";
        return std::system(command.c_str()) == 0;
    }

    std::string m_token;
    std::string m_email;
};

TEST_F(ImapDovecot, DeliveryIntoTheMaildirWakesTheWatcherOnce)
{
    IdleStopFlag flag;
    Watch watch(peer_options(std::getenv("TARNWELL_DOVECOT_IMAP")), m_email, m_token, flag);
    ASSERT_TRUE(watch.recorder().wait_for_line(connected));
    // Let the IDLE settle so the delivery lands in it.
    std::this_thread::sleep_for(300ms);
    auto delivered = std::chrono::steady_clock::now();
    ASSERT_TRUE(deliver("First"));
    ASSERT_TRUE(watch.recorder().wait_for_events(1, 10s));
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - delivered);
    std::printf("[ figures  ] Dovecot delivery to mail-changed: %lld ms\n", static_cast<long long>(latency.count()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });

    flag.set();
    ASSERT_TRUE(deliver("Second"));
    ASSERT_TRUE(watch.recorder().wait_for_line(exit_after_idle, 15s));
    EXPECT_EQ(watch.recorder().lines(), (std::vector<std::string> { connected, woke, connected, exit_after_idle }));
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
}

// Stops or starts the rig's Dovecot (scripts/rig-dovecot).
bool dovecot(char const* action)
{
    std::string command = std::string(TARNWELL_SOURCE_DIR) + "/scripts/rig-dovecot " + action;
    return std::system(command.c_str()) == 0;
}

TEST_F(ImapDovecot, MailDeliveredWhileTheServerWasDownIsSignalledOnReconnect)
{
    if (!std::getenv("TARNWELL_DOVECOT_CONF"))
        GTEST_SKIP() << "needs a rig that can restart Dovecot";
    IdleStopFlag flag;
    auto options = peer_options(std::getenv("TARNWELL_DOVECOT_IMAP"));
    options.failure_pause = 300ms;
    options.storm_pause_initial = 300ms;
    options.storm_pause_max = 300ms;
    Watch watch(options, m_email, m_token, flag);
    ASSERT_TRUE(watch.recorder().wait_for_line(connected));
    std::this_thread::sleep_for(300ms);

    // Dovecot is started again however this case ends: later cases need it.
    struct Restart {
        bool started { false };
        ~Restart()
        {
            if (!started)
                (void)dovecot("start");
        }
    } restart;
    ASSERT_TRUE(dovecot("stop"));
    ASSERT_TRUE(watch.recorder().wait_for_prefix("[imap-idle] IDLE error: ", 30s));
    ASSERT_TRUE(deliver("While the server was down"));
    std::this_thread::sleep_for(700ms); // a few refused reconnects
    auto started = std::chrono::steady_clock::now();
    restart.started = true;
    ASSERT_TRUE(dovecot("start"));
    ASSERT_TRUE(watch.recorder().wait_for_events(1, 15s));
    auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    std::printf("[ figures  ] Dovecot back up to mail-changed for mail delivered while down: %lld ms\n",
        static_cast<long long>(latency.count()));
    ASSERT_TRUE(watch.recorder().wait_for_line(connected, 15s, 2));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(watch.recorder().events(), std::vector<std::string> { "mail-changed null" });
    flag.set();
    ASSERT_TRUE(watch.recorder().wait_for_line(exit_after_idle, 15s));
}

TEST_F(ImapDovecot, NetworkChangesReconnectAtOnceAndNoNetworkIsWaitedFor)
{
    IdleStopFlag flag;
    Watch watch(peer_options(std::getenv("TARNWELL_DOVECOT_IMAP")), m_email, m_token, flag);
    follow_network_reports(watch, flag, deliver, [] {
        // Dovecot has no hook that tells: give the IDLE a moment to be there.
        std::this_thread::sleep_for(300ms);
        return true;
    });
}

TEST_F(ImapDovecot, AddressThatDoesNotOwnTheTokenFailsAuthAndRetries)
{
    IdleStopFlag flag;
    std::vector<std::chrono::milliseconds> pauses;
    auto options = peer_options(std::getenv("TARNWELL_DOVECOT_IMAP"));
    options.sleep = [&](std::chrono::milliseconds duration) {
        pauses.push_back(duration);
        if (pauses.size() == 2)
            flag.set();
    };
    Watch watch(options, "someone-else@example.com", m_token, flag);
    ASSERT_TRUE(watch.recorder().wait_for_line(exit_at_check, 30s));
    auto lines = watch.recorder().lines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("[imap-idle] auth failed: ")) << lines[0];
    EXPECT_EQ(lines[0], lines[1]);
    std::printf("[ logged   ] %s\n", lines[0].c_str());
    EXPECT_EQ(pauses, (std::vector<std::chrono::milliseconds> { 60s, 60s }));
    EXPECT_TRUE(watch.recorder().events().empty());
}

} // namespace
