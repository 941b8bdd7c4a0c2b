// The web view wrapper against a real WebKit view under the rig's X server:
// once the window is destroyed, events queued from other threads in the same
// main-loop pass find no view to reach.
#include "runtime.h"
#include "settings.h"
#include "web_view.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>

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

} // namespace
