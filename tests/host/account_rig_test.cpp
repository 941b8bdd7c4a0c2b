// The account parts against real peers: gnome-keyring-daemon on a private
// session bus, the fake Google's OAuth faces and the rig's test browser.
// These cases run under scripts/with-rig and skip without it; the store is
// only ever touched on the rig's private bus.
#include "account_commands.h"
#include "command_registry.h"
#include "sign_in_support.h"
#include "token_endpoint_double.h"
#include "token_provider.h"
#include "token_store.h"

#include <gtest/gtest.h>

#include <curl/curl.h>
#include <libsecret/secret.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <future>

// Checks saving, loading, refreshing, signing in and logging out against a real keyring and a fake
// token service. The tests work on one shared keyring item, so the fixture deletes it before and
// after each case, and cases must not run at the same time on one bus. Where a fresh process
// matters, a test starts this same binary again with an action in its environment, and the child
// reports back through RESULT lines on stdout. The sign-in cases send commands through a bridge,
// wait for the event that ends the flow, then compare the browser log, the fake's request log and
// the stored record.
extern char** environ;

using namespace tarnwell;
using namespace tarnwell::testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Tests only that the variables exist, so one set to an empty value still counts as present.
bool rig_present()
{
    return std::getenv("TARNWELL_RIG_DIR") && std::getenv("DBUS_SESSION_BUS_ADDRESS")
        && std::getenv("TARNWELL_FAKE_CONTROL");
}

// A macro because GTEST_SKIP returns from the function it is written in; inside a helper function
// it would leave only the helper. For the same reason it fits only functions returning void.
#define REQUIRE_RIG()                                                                                  \
    do {                                                                                               \
        if (!rig_present())                                                                            \
            GTEST_SKIP() << "needs the test rig (keyring, fake Google, test browser): run under "     \
                            "scripts/with-rig";                                                        \
    } while (0)

// A status of -1 stands for a child that could not be started or did not exit normally; otherwise
// it is the exit code. The output holds stdout alone, as stderr is not redirected.
struct ChildRun {
    int status { -1 };
    std::string output;
};

// Runs one case of this binary in a fresh process, so it gets its own
// connection to the bus (libsecret keeps one per process), with extra
// environment entries.
ChildRun run_child(std::string const& action, std::vector<std::string> extra_environment = {})
{
    // Each entry of extra_environment must have the form NAME=value. The comparison keeps the '=',
    // so an extra "A=1" replaces "A=0" but leaves "AB=0" in place. Inherited entries are dropped
    // rather than followed by a second one, because a lookup in an environment with duplicates may
    // find the old value.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text(*entry);
        bool replaced = false;
        for (auto const& extra : extra_environment)
            replaced = replaced || text.starts_with(extra.substr(0, extra.find('=') + 1));
        if (!replaced)
            environment.emplace_back(text);
    }
    for (auto const& extra : extra_environment)
        environment.push_back(extra);
    environment.push_back("TARNWELL_ACCOUNT_CHILD=" + action);

    // These pointers reach into the strings of the environment vector, so it must be complete by
    // now and stay unchanged until the spawn. The array ends with a null pointer, as the spawn
    // call requires.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    // The link resolves to the running executable, so the child is this same test binary wherever
    // it was built or started from. The filter then limits it to the one case that acts on the
    // action variable.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=AccountChild.Run";
    std::vector<char*> argv { program.data(), filter.data(), nullptr };

    int pipe_fds[2];
    if (pipe(pipe_fds) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, stdout becomes the write end of the pipe, and the read end, which only the
    // parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its own copy of the write end. While it stays open, the read loop
    // below would never see end of file, even after the child has exited.
    close(pipe_fds[1]);
    ChildRun run;
    if (spawned != 0) {
        close(pipe_fds[0]);
        return run;
    }
    // Output is drained before waiting for the exit. Waiting first could hang both sides once the
    // child fills the pipe and blocks in its write.
    char buffer[4096];
    for (ssize_t count; (count = read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<size_t>(count));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The line the child printed after "RESULT ", or "(none)".
std::string child_result(ChildRun const& run, std::string const& key)
{
    auto marker = "RESULT " + key + "=";
    auto at = run.output.find(marker);
    if (at == std::string::npos)
        return "(none)";
    auto end = run.output.find('\n', at);
    return run.output.substr(at + marker.size(), end - at - marker.size());
}

// Flushes at once because stdout is a pipe here and thus fully buffered; a child that dies in a
// later step still delivers the results it had reached.
void print_result(std::string const& key, std::string const& value)
{
    std::printf("RESULT %s=%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

// Success and failure share one line of text: "ok" or, for instance, "error:Not authenticated".
// The parent tells them apart by the "error:" prefix.
std::string describe(Result<void> const& result) { return result.is_error() ? "error:" + result.error().message : "ok"; }
// A loaded record is written out again as record text, so the parent can compare it with
// write_token_record of the record it expects.
std::string describe(Result<TokenData> const& result)
{
    return result.is_error() ? "error:" + result.error().message : write_token_record(result.value());
}

// The child side: skipped unless started by run_child.
TEST(AccountChild, Run)
{
    char const* action_text = std::getenv("TARNWELL_ACCOUNT_CHILD");
    if (!action_text)
        GTEST_SKIP() << "runs only as a child process of the account tests";
    std::string action = action_text;
    // The record text follows the prefix in the same variable; "save:" has five characters, hence
    // substr(5).
    if (action.starts_with("save:")) {
        auto record = read_token_record(action.substr(5));
        ASSERT_FALSE(record.is_error());
        print_result("save", describe(save_tokens(record.value())));
    } else if (action == "load") {
        print_result("load", describe(load_tokens()));
    } else if (action == "no-bus") {
        // Each step prints under its own key, so one child run covers them all and the parent
        // checks them one by one. None of these steps stops the child when it fails, since failure
        // is the expected result for most of them.
        print_result("load", describe(load_tokens()));
        Settings settings;
        settings.token_base = "http://127.0.0.1:1";
        print_result("is_authenticated",
            TokenProvider(settings, SecretServiceTokenStore::shared()).is_authenticated() ? "true" : "false");
        // On failure the call is made twice, first for the check and then for the message, so this
        // also relies on the second call failing in the same way.
        print_result("get_access_token", get_access_token(settings).is_error() ? get_access_token(settings).error().message : "token");
        print_result("save", describe(save_tokens({ "a", std::nullopt, 1 })));
        print_result("delete", describe(delete_tokens()));
    }
}

// A plain TEST without the fixture, so it also runs where the rig is absent. The child's bus
// address is replaced by a socket path that does not exist, which keeps it away from any real
// keyring.
TEST(TokenStoreNoBus, IsNotAuthenticated)
{
    auto run = run_child("no-bus", { "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tarnwell-no-bus" });
    // Checked first, with the child's output attached, because after a crash the results below
    // would only read "(none)".
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(child_result(run, "load"), "error:Not authenticated");
    EXPECT_EQ(child_result(run, "is_authenticated"), "false");
    EXPECT_EQ(child_result(run, "get_access_token"), "Not authenticated");
    // A refused write reports the client's own description; a delete succeeds regardless.
    EXPECT_TRUE(child_result(run, "save").starts_with("error:")) << child_result(run, "save");
    // "error:" alone is six characters long, so a greater size proves that a message follows it.
    EXPECT_GT(child_result(run, "save").size(), 6u);
    EXPECT_EQ(child_result(run, "delete"), "ok");
}

// Counts the items with our attribute pair, whatever their schema.
int stored_item_count()
{
    static SecretSchema const any_schema = {
        "com.larkspindle.inbox.Tokens",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    GError* error = nullptr;
    // SECRET_SEARCH_ALL matters here: without it the search stops at one match and the count could
    // never show a duplicate.
    GList* items = secret_password_search_sync(&any_schema, SECRET_SEARCH_ALL, nullptr, &error, "service",
        "com.larkspindle.inbox", "account", "gmail_tokens", nullptr);
    if (error) {
        g_error_free(error);
        return -1;
    }
    int count = static_cast<int>(g_list_length(items));
    // The list owns a reference to each item, so both the items and the list nodes are released.
    // An empty result is a null list, which GLib takes as length 0.
    g_list_free_full(items, g_object_unref);
    return count;
}

// Returns the stored text itself, unparsed, so tests can compare the exact bytes written. No error
// is requested from the lookup, so a failed one also reads as "(none)".
std::string stored_secret_text()
{
    static SecretSchema const any_schema = {
        "com.larkspindle.inbox.Tokens",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    gchar* secret = secret_password_lookup_sync(
        &any_schema, nullptr, nullptr, "service", "com.larkspindle.inbox", "account", "gmail_tokens", nullptr);
    std::string text = secret ? secret : "(none)";
    secret_password_free(secret);
    return text;
}

// Gives each case an empty keyring. A skip or a fatal failure in SetUp keeps the test body from
// running, so no case starts on top of a leftover record.
struct KeyringTest : testing::Test {
    void SetUp() override
    {
        REQUIRE_RIG();
        ASSERT_FALSE(delete_tokens().is_error());
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown even when SetUp skipped. Without this check, a run outside the
        // rig would delete the record in the user's own keyring.
        if (rig_present())
            (void)delete_tokens();
    }
};

TEST_F(KeyringTest, RecordSavedInOneRunLoadsUnchangedInTheNext)
{
    // The quotes in the access token need escaping in JSON, and the expiry does not fit in 32
    // bits, so a slip in either would change the record on its way through.
    TokenData record { "ya29.keyring \"quoted\"", "1//refresh", 1'700'000'123'456 };
    // Saving and loading happen in two separate processes, so nothing held in memory can supply
    // the answer; the record must come from the keyring.
    auto saved = run_child("save:" + write_token_record(record));
    EXPECT_EQ(child_result(saved, "save"), "ok") << saved.output;
    auto loaded = run_child("load");
    EXPECT_EQ(child_result(loaded, "load"), write_token_record(record)) << loaded.output;
    EXPECT_EQ(stored_secret_text(), write_token_record(record));
}

TEST_F(KeyringTest, SavingTwiceLeavesOneItemHoldingTheSecond)
{
    ASSERT_FALSE(save_tokens({ "first", "r1", 1 }).is_error());
    // The second record has no refresh token. The stored null shows that a save replaces the whole
    // record and does not carry "r1" over from the first.
    ASSERT_FALSE(save_tokens({ "second", std::nullopt, 2 }).is_error());
    EXPECT_EQ(stored_item_count(), 1);
    EXPECT_EQ(stored_secret_text(), R"({"access_token":"second","refresh_token":null,"expires_at":2})");
    auto loaded = load_tokens();
    ASSERT_FALSE(loaded.is_error()) << loaded.error().message;
    EXPECT_EQ(loaded.value(), (TokenData { "second", std::nullopt, 2 }));
}

// Relies on SetUp having emptied the keyring, so the delete below is already a second one with
// nothing to remove.
TEST_F(KeyringTest, DeleteOnEmptySucceedsAndLoadSaysNotAuthenticated)
{
    EXPECT_EQ(stored_item_count(), 0);
    EXPECT_FALSE(delete_tokens().is_error());
    auto loaded = load_tokens();
    ASSERT_TRUE(loaded.is_error());
    EXPECT_EQ(loaded.error().message, "Not authenticated");
    Settings settings = Settings::from_environment();
    EXPECT_FALSE(TokenProvider(settings, SecretServiceTokenStore::shared()).is_authenticated());
}

TEST_F(KeyringTest, FreshTokenFromAnyThreadCostsNoRequest)
{
    Settings settings;
    settings.token_base = "http://127.0.0.1:1"; // any request would fail
    // The expiry lies 3'600'000 ms, one hour, ahead, far from the point where a refresh is due. If
    // the provider did try one, the unusable token_base would turn it into an error.
    ASSERT_FALSE(save_tokens({ "ya29.fresh", "r", system_time_ms() + 3'600'000 }).is_error());
    // The async launch policy forces another thread; the default policy could run the call lazily
    // on this one inside get().
    auto token = std::async(std::launch::async, [&] { return get_access_token(settings); }).get();
    ASSERT_FALSE(token.is_error()) << token.error().message;
    EXPECT_EQ(token.value(), "ya29.fresh");
}

TEST_F(KeyringTest, StoredTextThatIsNotARecordFailsToParse)
{
    // Written around our writer, as another program could have left it.
    static SecretSchema const schema = {
        "com.larkspindle.inbox.Tokens",
        SECRET_SCHEMA_NONE,
        { { "service", SECRET_SCHEMA_ATTRIBUTE_STRING }, { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    // The text is valid JSON and carries the attributes the store looks for, so it is found and
    // fails only when read as a record. It lacks the refresh token as well, yet the expected
    // message names only `expires_at`.
    ASSERT_TRUE(secret_password_store_sync(&schema, SECRET_COLLECTION_DEFAULT, "test", R"({"access_token":"a"})",
        nullptr, nullptr, "service", "com.larkspindle.inbox", "account", "gmail_tokens", nullptr));
    auto loaded = load_tokens();
    ASSERT_TRUE(loaded.is_error());
    EXPECT_EQ(loaded.error().message, "Failed to parse tokens: missing field `expires_at`");
}

// The fake's control API, over plain HTTP on loopback.
size_t append_body(char* data, size_t size, size_t count, void* out)
{
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A null body, the default, sends none. Exceptions are off in the final parse, so an empty or
// malformed answer gives a discarded value, for which is_array() and contains() are false; callers
// check one of these or use a default. TARNWELL_FAKE_CONTROL must be set, which the fixture's
// SetUp ensures.
json fake_control(std::string const& method, std::string const& path, json const& body = nullptr)
{
    std::string url = std::string(std::getenv("TARNWELL_FAKE_CONTROL")) + path;
    std::string text = body.is_null() ? "" : body.dump();
    std::string answer;
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!text.empty()) {
        // curl keeps this pointer without copying the text, so the string has to live until the
        // transfer is done.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return json::parse(answer, nullptr, false);
}

// Token endpoint requests the fake logged after `since`.
std::vector<json> token_requests_since(int64_t since)
{
    auto list = fake_control("GET", "/requests?endpoint=token&since=" + std::to_string(since));
    std::vector<json> requests;
    if (list.is_array()) {
        for (auto& entry : list)
            requests.push_back(entry);
    }
    return requests;
}

// Takes the last entry of the log as the newest. An empty log gives 0.
int64_t last_request_seq()
{
    auto list = fake_control("GET", "/requests");
    return list.is_array() && !list.empty() ? list.back().value("seq", int64_t { 0 }) : 0;
}

// Turns every three bytes into four characters and adds no padding: one leftover byte gives two
// characters, two give three. The single byte 0xFF becomes chunk 0xFF0000, whose top two groups
// are 63 and 48, so the result is "_w".
std::string base64url(unsigned char const* bytes, size_t size)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        uint32_t chunk = bytes[i] << 16 | (i + 1 < size ? bytes[i + 1] << 8 : 0) | (i + 2 < size ? bytes[i + 2] : 0);
        out += alphabet[(chunk >> 18) & 63];
        out += alphabet[(chunk >> 12) & 63];
        if (i + 1 < size)
            out += alphabet[(chunk >> 6) & 63];
        if (i + 2 < size)
            out += alphabet[chunk & 63];
    }
    return out;
}

// Returns the verifier first, then its challenge. The 32 random bytes encode to 43 characters: ten
// full groups give 40 and the last two bytes give 3. The hash covers the verifier's text, not the
// random bytes, as PKCE's S256 method demands.
std::pair<std::string, std::string> pkce_pair()
{
    unsigned char random[32];
    RAND_bytes(random, sizeof random);
    auto verifier = base64url(random, sizeof random);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(verifier.data()), verifier.size(), digest);
    return { verifier, base64url(digest, sizeof digest) };
}

// The bridge with the account commands as the shell registers them.
struct Bridge {
    Bridge() : settings(Settings::from_environment()), context { runtime, events, settings }
    {
        register_desktop_account_commands(table, context);
    }

    // Sends one command and waits for its single answer.
    std::pair<bool, json> call(std::string const& name, json args = json::object())
    {
        // Shared between this call and the responder, so an answer that arrives after the timeout
        // still finds a living promise. The promise takes one value only; a second answer would
        // throw.
        auto answer = std::make_shared<std::promise<std::pair<bool, json>>>();
        auto future = answer->get_future();
        table.dispatch(name, std::move(args), Responder([answer](bool ok, json value) {
            answer->set_value({ ok, std::move(value) });
        }));
        // A timeout has the same shape as a refused command, so the caller's check of the first
        // member fails with "no answer" as its text.
        if (future.wait_for(60s) != std::future_status::ready)
            return { false, "no answer" };
        return future.get();
    }

    // Members are built in this order, whatever the constructor's list says. Events, settings and
    // runtime must come before the context made from them, and the table comes last, so it is also
    // destroyed first.
    RecordingEvents events;
    Settings settings;
    Runtime runtime;
    AppContext context;
    CommandTable table { runtime };
};

// Returns one entry per line with line ends removed. A missing variable or file gives an empty
// list, so a test can take the size as its starting point before the browser has ever run.
std::vector<std::string> browser_log()
{
    std::vector<std::string> lines;
    char const* path = std::getenv("TARNWELL_TEST_BROWSER_LOG");
    if (!path)
        return lines;
    FILE* file = std::fopen(path, "r");
    if (!file)
        return lines;
    char buffer[8192];
    while (std::fgets(buffer, sizeof buffer, file)) {
        std::string line = buffer;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        lines.push_back(line);
    }
    std::fclose(file);
    return lines;
}

TEST_F(KeyringTest, SignInThroughTheBridgeWithTheTestBrowser)
{
    Bridge bridge;
    // Both logs outlive a single case, so their positions are noted before the flow starts, and
    // only what comes after them is examined.
    auto since = last_request_seq();
    auto logged_before = browser_log().size();
    auto [verifier, challenge] = pkce_pair();

    auto started = bridge.call("start_auth_flow", { { "codeVerifier", verifier }, { "codeChallenge", challenge } });
    ASSERT_TRUE(started.first) << started.second;
    EXPECT_TRUE(started.second.is_null());
    // The command's own answer is null and says only that the flow has started. The outcome
    // arrives later as an event, so nothing below may be checked before this wait ends.
    auto seen = bridge.events.wait_for(1, 60s);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], (std::pair<std::string, json> { "auth-complete", true }));

    // The browser got the authorization request; its redirect address is the
    // one the exchange sent.
    auto log = browser_log();
    ASSERT_GT(log.size(), logged_before);
    // The first line added since the start is the address opened by this flow.
    auto url = log[logged_before];
    EXPECT_TRUE(url.starts_with(bridge.settings.authorization_url() + "?client_id=")) << url;
    auto redirect = query_parameter(url, "redirect_uri");
    ASSERT_TRUE(redirect);
    EXPECT_TRUE(redirect->starts_with("http://127.0.0.1:")) << *redirect;
    EXPECT_EQ(query_parameter(url, "code_challenge"), challenge);
    auto exchanges = token_requests_since(since);
    ASSERT_EQ(exchanges.size(), 1u);
    auto pairs = form_pairs(exchanges[0].value("body", ""));
    // The checks below use fixed positions, so the count is asserted first; the order of the form
    // fields is part of what is tested.
    ASSERT_EQ(pairs.size(), 6u);
    EXPECT_EQ(pairs[3], (std::pair<std::string, std::string> { "redirect_uri", *redirect }));
    EXPECT_EQ(pairs[5], (std::pair<std::string, std::string> { "code_verifier", verifier }));
    EXPECT_EQ(exchanges[0].value("status", 0), 200);

    // The record is in the keyring and the provider hands out its token
    // without another request.
    auto stored = load_tokens();
    ASSERT_FALSE(stored.is_error()) << stored.error().message;
    ASSERT_TRUE(stored.value().refresh_token);
    auto token = bridge.call("get_access_token");
    ASSERT_TRUE(token.first) << token.second;
    EXPECT_EQ(token.second, stored.value().access_token);
    EXPECT_EQ(token_requests_since(since).size(), 1u);
    EXPECT_EQ(bridge.call("is_authenticated"), (std::pair<bool, json> { true, true }));
    EXPECT_EQ(bridge.call("get_client_id"), (std::pair<bool, json> { true, bridge.settings.client_id }));
    // A later run of the program still finds the record.
    EXPECT_EQ(child_result(run_child("load"), "load"), write_token_record(stored.value()));

    // Logout must remove the record, not just report success: afterwards the provider finds no
    // login, and the token command fails with the bare message as its answer.
    EXPECT_EQ(bridge.call("logout"), (std::pair<bool, json> { true, nullptr }));
    EXPECT_EQ(bridge.call("is_authenticated"), (std::pair<bool, json> { true, false }));
    EXPECT_EQ(bridge.call("get_access_token"), (std::pair<bool, json> { false, "Not authenticated" }));
}

TEST_F(KeyringTest, TheFakeRefusesAVerifierThatDoesNotMatchTheChallenge)
{
    Bridge bridge;
    auto [verifier, challenge] = pkce_pair();
    // A verifier from a second pair has the right form but a different hash. Starting the flow
    // still succeeds, and the mismatch shows up only in the event, with nothing saved.
    auto other = pkce_pair().first;
    auto started = bridge.call("start_auth_flow", { { "codeVerifier", other }, { "codeChallenge", challenge } });
    ASSERT_TRUE(started.first) << started.second;
    auto seen = bridge.events.wait_for(1, 60s);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].second, false);
    EXPECT_TRUE(load_tokens().is_error());
}

TEST_F(KeyringTest, ProviderAgainstTheFakeTokenEndpoint)
{
    auto settings = Settings::from_environment();
    auto issued = fake_control("POST", "/tokens", { { "withRefresh", true } });
    ASSERT_TRUE(issued.contains("refresh_token")) << issued;
    std::string refresh = issued["refresh_token"];
    auto& store = SecretServiceTokenStore::shared();

    // Exactly the margin left: the fake sees no request.
    uint64_t now = system_time_ms();
    auto clock = [&] { return now; };
    auto since = last_request_seq();
    ASSERT_FALSE(save_tokens({ issued["access_token"], refresh, now + 60'000 }).is_error());
    auto fresh = TokenProvider(settings, store, clock).get_access_token();
    ASSERT_FALSE(fresh.is_error()) << fresh.error().message;
    EXPECT_EQ(fresh.value(), issued["access_token"]);
    EXPECT_TRUE(token_requests_since(since).empty());

    // One millisecond less: one refresh, a token the fake accepts, the stored
    // refresh token kept, the expiry from the answer time.
    ASSERT_FALSE(save_tokens({ issued["access_token"], refresh, now + 59'999 }).is_error());
    auto refreshed = TokenProvider(settings, store, clock).get_access_token();
    ASSERT_FALSE(refreshed.is_error()) << refreshed.error().message;
    // `since` dates from before the first call, so this single request covers both steps: none
    // with 60'000 ms left, one with 59'999.
    auto requests = token_requests_since(since);
    ASSERT_EQ(requests.size(), 1u);
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(form_pairs(requests[0].value("body", "")),
        (Pairs { { "client_id", settings.client_id }, { "client_secret", settings.client_secret },
            { "refresh_token", refresh }, { "grant_type", "refresh_token" } }));
    auto stored = load_tokens();
    ASSERT_FALSE(stored.is_error());
    EXPECT_EQ(stored.value().access_token, refreshed.value());
    EXPECT_EQ(stored.value().refresh_token, refresh);
    // Compared with the frozen time, the new expiry lies at least the full margin ahead, so the
    // refreshed record would not at once be due again.
    EXPECT_GE(stored.value().expires_at, now + 60'000);

    // Eight callers at once on a stale record all get a token the fake accepts.
    ASSERT_FALSE(save_tokens({ "stale", refresh, 0 }).is_error());
    std::vector<std::future<Result<std::string>>> callers;
    // The lambdas hold settings by reference. That works because a future from std::async waits
    // for its thread when destroyed, even if an assertion leaves the test early, and the vector
    // goes before settings does.
    for (int i = 0; i < 8; ++i)
        callers.push_back(std::async(std::launch::async, [&] { return get_access_token(settings); }));
    auto tokens = fake_control("GET", "/tokens").dump();
    for (auto& caller : callers) {
        auto token = caller.get();
        ASSERT_FALSE(token.is_error()) << token.error().message;
        // The list is fetched again for each caller, after its token is in hand, because that
        // token may have been issued after an earlier listing.
        auto info = fake_control("GET", "/tokens").dump();
        EXPECT_NE(info.find(token.value()), std::string::npos) << token.value();
    }

    // A revoked grant answers invalid_grant: the record goes, and stays gone.
    ASSERT_TRUE(fake_control("POST", "/tokens/revoke", { { "token", refresh } }).value("ok", false));
    // Saved again as expired so that the next call has to use the revoked refresh token; a fresh
    // record would be served without asking the fake.
    ASSERT_FALSE(save_tokens({ "stale", refresh, 0 }).is_error());
    auto rejected = get_access_token(settings);
    ASSERT_TRUE(rejected.is_error());
    EXPECT_TRUE(rejected.error().message.starts_with("Token refresh failed: ")) << rejected.error().message;
    EXPECT_NE(rejected.error().message.find("invalid_grant"), std::string::npos);
    // After the rejection the item itself is gone, so the next call reports "Not authenticated"
    // instead of repeating the failed refresh.
    EXPECT_EQ(stored_item_count(), 0);
    EXPECT_EQ(get_access_token(settings).error().message, "Not authenticated");
}

} // namespace
