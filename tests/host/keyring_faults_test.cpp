// The secret store against a misbehaving real keyring: gnome-keyring-daemon
// stopped with SIGSTOP (hung), and its default collection locked. Runs under
// scripts/with-rig and skips without it.
#include "account_commands.h"
#include "memory_token_store.h"
#include "sign_in_support.h"
#include "token_store.h"

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <future>

using namespace tarnwell;
using namespace tarnwell::testing_support;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// Both variables must be set; a variable set to an empty value still counts, because only the
// pointers are tested.
bool rig_present() { return std::getenv("TARNWELL_RIG_DIR") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

// The function-local static opens the connection on the first call, and every helper below then
// shares it for the life of the process.
GDBusConnection* session_bus()
{
    static GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    return bus;
}

// Calls a method and answers its reply, or null with the error in `error_text`.
GVariant* call(char const* service, char const* path, char const* interface, char const* method, GVariant* arguments,
    char const* reply_type, std::string* error_text = nullptr)
{
    // GLib needs this to start as null; it stays null on success, which is how the code below
    // tells the outcomes apart.
    GError* error = nullptr;
    // The call waits at most 5000 ms and takes over the floating `arguments`, so callers don't
    // release them. A reply whose type differs from `reply_type` becomes an error; a null
    // `reply_type` accepts any type. The caller owns the returned reply.
    GVariant* reply = g_dbus_connection_call_sync(session_bus(), service, path, interface, method, arguments,
        reply_type ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (error) {
        // The message belongs to `error`, so it is copied out before the error is freed.
        if (error_text)
            *error_text = error->message;
        g_error_free(error);
    }
    return reply;
}

// The process that owns the Secret Service name on the rig's bus.
pid_t keyring_daemon_pid()
{
    // The bus itself answers this, not the keyring. If nobody owns the name the call fails and the
    // result is 0, which SetUp rejects.
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", "org.freedesktop.secrets"), "(u)");
    if (!reply)
        return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// Stops the daemon for the scope; it always continues afterwards.
class StoppedDaemon {
public:
    // SIGSTOP can't be caught or ignored. The stopped process keeps its bus connection and name,
    // so calls to it are still accepted but get no reply, instead of failing at once.
    explicit StoppedDaemon(pid_t pid) : m_pid(pid) { ::kill(m_pid, SIGSTOP); }
    // Being in the destructor, this also runs when a failed ASSERT returns from the test early,
    // and it runs before TearDown, which needs the daemon to answer.
    ~StoppedDaemon() { ::kill(m_pid, SIGCONT); }

private:
    pid_t m_pid;
};

std::string default_collection_path()
{
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "ReadAlias", g_variant_new("(s)", "default"), "(o)");
    if (!reply)
        return {};
    char const* path = nullptr;
    // `&o` lends a pointer into `reply`, so the text is copied before the reply is released.
    g_variant_get(reply, "(&o)", &path);
    std::string text = path;
    g_variant_unref(reply);
    return text;
}

bool lock_collection(std::string const& collection)
{
    // `^ao` reads a null-terminated array of paths, hence the trailing nullptr.
    char const* objects[] = { collection.c_str(), nullptr };
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "Lock", g_variant_new("(^ao)", objects), "(aoo)");
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

// Unlocks without a prompt, with the rig's password (the empty line it gave), through
// gnome-keyring's own interface and a plain-text session.
bool unlock_collection_with(std::string const& collection, std::string const& password, std::string* error_text)
{
    GVariant* opened = call("org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service",
        "OpenSession", g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)", error_text);
    if (!opened)
        return false;
    GVariant* output = nullptr;
    char const* session = nullptr;
    // `v` hands over a new reference to `output`, which must be released, while `&o` only lends
    // `session`, which is valid as long as `opened` is held.
    g_variant_get(opened, "(v&o)", &output, &session);
    // A plain session has no cipher parameters, so this field of the secret is a byte array of
    // length 0.
    GVariant* no_bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1);
    // The secret is session, parameters, value and content type. Each `@` takes over the floating
    // variant passed to it, so neither array is released here.
    GVariant* secret = g_variant_new("(o@ay@ays)", session, no_bytes,
        g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1), "text/plain");
    GVariant* reply = call("org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
        g_variant_new("(o@(oayays))", collection.c_str(), secret), nullptr, error_text);
    g_variant_unref(output);
    g_variant_unref(opened);
    if (!reply)
        return false;
    g_variant_unref(reply);
    return true;
}

bool unlock_collection(std::string const& collection, std::string* error_text)
{
    // The password is the newline itself: one byte is sent, not an empty value.
    return unlock_collection_with(collection, "\n", error_text);
}

// Starts each test with no saved tokens and a known daemon pid, and removes the tokens again
// afterwards.
struct KeyringFaults : testing::Test {
    void SetUp() override
    {
        if (!rig_present())
            GTEST_SKIP() << "needs the test rig's keyring: run under scripts/with-rig";
        ASSERT_FALSE(delete_tokens().is_error());
        daemon = keyring_daemon_pid();
        // A pid of 0 must not reach StoppedDaemon: kill with 0 signals the caller's whole process
        // group, so the test would stop itself.
        ASSERT_GT(daemon, 0);
    }
    void TearDown() override
    {
        // TearDown also runs after SetUp has skipped, so the rig is checked again before touching
        // a keyring.
        if (rig_present())
            (void)delete_tokens();
    }

    pid_t daemon { 0 };
};

TEST_F(KeyringFaults, HungDaemonFailsEveryCallWithinTheLimit)
{
    // Saved before the daemon is stopped, since saving needs a keyring that answers.
    ASSERT_FALSE(save_tokens({ "ya29.kept", "r", 1 }).is_error());
    SecretServiceTokenStore store(1s);
    // The text carries the store's limit, so it has to change together with the 1s above.
    std::string const expected = "The keyring did not answer within 1 s";
    StoppedDaemon stopped(daemon);
    auto started = std::chrono::steady_clock::now();
    auto loaded = store.load();
    auto saved = store.save({ "ya29.new", "r", 2 });
    auto signed_out = store.sign_out();
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(loaded.is_error());
    EXPECT_EQ(loaded.error().message, expected);
    ASSERT_TRUE(saved.is_error());
    EXPECT_EQ(saved.error().message, expected);
    ASSERT_TRUE(signed_out.is_error());
    EXPECT_EQ(signed_out.error().message, expected);
    // Three calls, each bounded (GDBus alone would wait 25 s per call).
    EXPECT_LT(took, 10s);
}

TEST_F(KeyringFaults, LogoutWithAHungDaemonLeavesTheMainThreadFree)
{
    SecretServiceTokenStore store(1s);
    Settings settings;
    RecordingEvents events;
    Runtime runtime;
    AppContext context { runtime, events, settings };
    CommandTable table { runtime };
    register_account_commands(table, context, AccountServices { .store = store, .open_url = {} });

    StoppedDaemon stopped(daemon);
    // The promise can't be copied, so the callback shares it through a pointer, which also keeps
    // it alive until the answer arrives.
    auto answer = std::make_shared<std::promise<std::pair<bool, json>>>();
    auto future = answer->get_future();
    table.dispatch("logout", json::object(),
        Responder([answer](bool ok, json value) { answer->set_value({ ok, std::move(value) }); }));
    // Dispatch returned at once; the window's other calls go on meanwhile.
    EXPECT_NE(future.wait_for(0s), std::future_status::ready);
    // Captured by reference and checked straight after dispatch, so this passes only if the
    // command answers before dispatch returns, with the logout still waiting on the keyring.
    bool client_id_answered = false;
    table.dispatch("get_client_id", json::object(), Responder([&](bool, json) { client_id_answered = true; }));
    EXPECT_TRUE(client_id_answered);
    // Fatal on timeout, because get() below would otherwise block for as long as no answer came.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(future.get(), (std::pair<bool, json> { false, "The keyring did not answer within 1 s" }));
}

TEST_F(KeyringFaults, LogoutWithTheCollectionLockedSaysSoAndKeepsTheRecord)
{
    ASSERT_FALSE(save_tokens({ "ya29.kept", "r", 1 }).is_error());
    auto collection = default_collection_path();
    ASSERT_FALSE(collection.empty());
    ASSERT_TRUE(lock_collection(collection));
    // The result is only kept here and judged after the unlock; a failed ASSERT at this point
    // would return with the collection still locked.
    auto signed_out = SecretServiceTokenStore::shared().sign_out();
    std::string unlock_error;
    bool unlocked = unlock_collection(collection, &unlock_error);
    ASSERT_TRUE(unlocked) << unlock_error; // later tests need the keyring open

    ASSERT_TRUE(signed_out.is_error());
    EXPECT_EQ(signed_out.error().message, "The keyring is locked; your sign-in was not removed");
    // Read back after unlocking, to show that the refused sign-out left the saved record intact.
    auto loaded = load_tokens();
    ASSERT_FALSE(loaded.is_error()) << loaded.error().message;
    EXPECT_EQ(loaded.value().access_token, "ya29.kept");
    // Unlocked, the same sign-out removes it.
    EXPECT_FALSE(SecretServiceTokenStore::shared().sign_out().is_error());
    // With the record gone, loading fails with this message, which confirms that the second
    // sign-out really deleted it.
    EXPECT_EQ(load_tokens().error().message, "Not authenticated");
}

} // namespace
