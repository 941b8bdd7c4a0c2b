// The web view wrapper against a real WebKit view under the rig's X server:
// once the window is destroyed, events queued from other threads in the same
// main-loop pass find no view to reach; every new document is announced.
#include "runtime.h"
#include "settings.h"
#include "web_view.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

using namespace tarnwell;

namespace {

TEST(WebViewLifetime, TheViewIsForgottenWhenTheWindowIsDestroyed)
{
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display: run under scripts/with-rig";
    Runtime runtime { 1, 1 };
    CommandTable commands(runtime);
    Settings settings;
    WebView web_view(commands, settings, Automation::Off);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), web_view.create());
    ASSERT_NE(web_view.view(), nullptr);

    // Events from a worker, queued before the destruction in the same pass.
    std::thread([&] {
        for (int i = 0; i < 50; ++i)
            web_view.emit("mail-changed", nullptr);
    }).join();
    gtk_widget_destroy(window);
    EXPECT_EQ(web_view.view(), nullptr);
    while (g_main_context_iteration(nullptr, FALSE)) { }
    web_view.emit("mail-changed", nullptr);
    while (g_main_context_iteration(nullptr, FALSE)) { }
    EXPECT_EQ(web_view.view(), nullptr);
}

TEST(WebViewLifetime, AnnouncesEachNewDocument)
{
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display: run under scripts/with-rig";
    Runtime runtime { 1, 1 };
    CommandTable commands(runtime);
    Settings settings;
    WebView web_view(commands, settings, Automation::Off);
    int documents = 0;
    web_view.on_new_document([&] { ++documents; });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), web_view.create());
    auto iterate_until = [](auto done) {
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done() && std::chrono::steady_clock::now() < end)
            g_main_context_iteration(nullptr, FALSE);
        return done();
    };
    EXPECT_TRUE(iterate_until([&] { return documents == 1; }));
    webkit_web_view_reload(web_view.view());
    EXPECT_TRUE(iterate_until([&] { return documents == 2; }));
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

} // namespace
