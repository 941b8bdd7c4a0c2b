// Desktop notifications against the rig's notification service: what reaches
// the service over D-Bus, and what a click on it hands to the page.
#include "desktop_notifications.h"
#include "glib_ptr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwell;
using nlohmann::json;

namespace {

class RecordingEvents final : public EventSink {
public:
    void emit(std::string_view name, json payload) override { events.push_back({ std::string(name), std::move(payload) }); }
    std::vector<std::pair<std::string, json>> events;
};

// Runs the default main context until `done` holds or five seconds pass.
bool spin_until(std::function<bool()> const& done)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        g_main_context_iteration(nullptr, FALSE);
        g_usleep(2000);
    }
    return true;
}

std::vector<json> records(char const* log)
{
    std::vector<json> out;
    std::ifstream file(log);
    for (std::string line; std::getline(file, line);)
        if (!line.empty())
            out.push_back(json::parse(line));
    return out;
}

void click(std::uint32_t id)
{
    GErrorHolder error;
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    ASSERT_TRUE(bus) << error.message();
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(bus.get(), "org.freedesktop.Notifications",
        "/org/freedesktop/Notifications", "org.tarnwell.RigNotifications", "Activate", g_variant_new("(us)", id, "default"),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, error.out());
    ASSERT_TRUE(reply) << error.message();
}

class DesktopNotificationsTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_log = std::getenv("TARNWELL_TEST_NOTIFICATIONS_LOG");
        if (!m_log || !std::getenv("DISPLAY"))
            GTEST_SKIP() << "needs the rig's notification service and display: run under scripts/with-rig";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        // One registered application for the suite, as in the program: GTK
        // does not register a second one in the same process.
        static GtkApplication* application = [] {
            auto* app = gtk_application_new(k_application_id, G_APPLICATION_NON_UNIQUE);
            GErrorHolder error;
            if (!g_application_register(G_APPLICATION(app), nullptr, error.out()))
                ADD_FAILURE() << error.message();
            return app;
        }();
        // Attaching again replaces the actions, so a click reaches this test's object.
        m_notifications.attach(application);
    }

    json shown_after(std::size_t before)
    {
        EXPECT_TRUE(spin_until([&] { return records(m_log).size() > before; }));
        auto all = records(m_log);
        return all.size() > before ? all.back() : json();
    }

    static constexpr char const* k_application_id = "org.tarnwell.NotificationTest";
    char const* m_log { nullptr };
    RecordingEvents m_events;
    DesktopNotifications m_notifications { m_events };
};

} // namespace

TEST_F(DesktopNotificationsTest, OneMessageOpensItsThreadWhenClicked)
{
    auto before = records(m_log).size();
    auto shown = m_notifications.show({ "Ada Lovelace", "Tea & <b>cake</b>", "18c2f0a" });
    ASSERT_FALSE(shown.is_error()) << shown.error().message;
    auto record = shown_after(before);
    EXPECT_EQ(record["summary"], "Ada Lovelace");
    // Nothing owns org.gtk.Notifications here, so GLib talks to the freedesktop
    // service, which may read the body as markup: it gets the text escaped.
    EXPECT_EQ(record["body"], "Tea &amp; &lt;b&gt;cake&lt;/b&gt;");
    EXPECT_EQ(record["actions"], json({ { "default", "" } }));
    EXPECT_EQ(record["hints"]["desktop-entry"], k_application_id);

    click(record["id"].get<std::uint32_t>());
    ASSERT_TRUE(spin_until([&] { return !m_events.events.empty(); }));
    EXPECT_EQ(m_events.events[0].first, "notification-activated");
    EXPECT_EQ(m_events.events[0].second, json({ { "threadId", "18c2f0a" } }));
}

TEST_F(DesktopNotificationsTest, ABurstReplacesTheNotificationBeforeAndOpensTheInbox)
{
    auto before = records(m_log).size();
    ASSERT_FALSE(m_notifications.show({ "Ada Lovelace", "First", "a1" }).is_error());
    auto first = shown_after(before);
    // Let GLib read the service's answer, which carries the id to replace.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    spin_until([&] { return std::chrono::steady_clock::now() > until; });
    ASSERT_FALSE(m_notifications.show({ "3 new messages", "Ada Lovelace, Grace Hopper", std::nullopt }).is_error());
    auto second = shown_after(before + 1);
    EXPECT_EQ(second["summary"], "3 new messages");
    EXPECT_EQ(second["replacesId"], first["id"]);

    click(second["id"].get<std::uint32_t>());
    ASSERT_TRUE(spin_until([&] { return !m_events.events.empty(); }));
    EXPECT_EQ(m_events.events[0].second, json({ { "threadId", nullptr } }));
}
