#include "app_shell.h"

#include "app_context.h"
#include "color_scheme_watch.h"
#include "assets.h"
#include "command_registry.h"
#include "commands.h"
#include "desktop_notifications.h"
#include "glib_ptr.h"
#include "launch_arguments.h"
#include "mailto_links.h"
#include "logout_inhibit.h"
#include "network_watch.h"
#include "window_state_keeper.h"
#include "quit_guard.h"
#include "view_commands.h"
#include "runtime.h"
#include "settings.h"
#include "terminal_signals.h"
#include "url_opener.h"
#include "web_fonts.h"
#include "web_process_options.h"
#include "web_view.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarnwell {

namespace {

// The icon is drawn by code at compile time, 4 x 4 samples per pixel: a
// rounded blue tile holding an inbox tray with a letter in it.
struct Rgb {
    float r, g, b;
};

constexpr float k_samples = 4;

constexpr bool in_rounded_rect(float x, float y, float left, float top, float right, float bottom, float radius)
{
    if (x < left || x > right || y < top || y > bottom)
        return false;
    float cx = x < left + radius ? left + radius : (x > right - radius ? right - radius : x);
    float cy = y < top + radius ? top + radius : (y > bottom - radius ? bottom - radius : y);
    float dx = x - cx, dy = y - cy;
    return dx * dx + dy * dy <= radius * radius;
}

// Within half_width of the segment from (x0, y0) to (x1, y1).
constexpr bool near_segment(float x, float y, float x0, float y0, float x1, float y1, float half_width)
{
    float vx = x1 - x0, vy = y1 - y0;
    float t = ((x - x0) * vx + (y - y0) * vy) / (vx * vx + vy * vy);
    t = t < 0 ? 0 : (t > 1 ? 1 : t);
    float dx = x - (x0 + t * vx), dy = y - (y0 + t * vy);
    return dx * dx + dy * dy <= half_width * half_width;
}

struct Sample {
    Rgb colour;
    bool opaque;
};

constexpr Sample shade(float x, float y)
{
    if (!in_rounded_rect(x, y, 1, 1, 31, 31, 7))
        return { { 0, 0, 0 }, false };
    constexpr Rgb white { 255, 255, 255 };
    // Tray body with the dip in its rim where letters go in.
    bool body = in_rounded_rect(x, y, 6.5f, 17, 25.5f, 26, 2) && !(x > 12 && x < 20 && y < 20);
    bool walls = near_segment(x, y, 9.5f, 7.5f, 6.8f, 17.5f, 1.1f) || near_segment(x, y, 22.5f, 7.5f, 25.2f, 17.5f, 1.1f)
        || near_segment(x, y, 9.5f, 7.5f, 22.5f, 7.5f, 1.1f);
    if (body || walls)
        return { white, true };
    bool letter = x > 11.5f && x < 20.5f && y > 11 && y < 20;
    if (letter) {
        bool fold = near_segment(x, y, 11.5f, 11, 16, 15, 0.6f) || near_segment(x, y, 20.5f, 11, 16, 15, 0.6f);
        return { fold ? Rgb { 214, 150, 40 } : Rgb { 255, 209, 102 }, true };
    }
    // A gentle top-to-bottom gradient on the tile.
    float t = (y - 1) / 30;
    return { { 52 - 18 * t, 120 - 30 * t, 230 - 40 * t }, true };
}

// The drawing is on a 32-unit grid; `Size` pixels cover it.
template<int Size>
consteval std::array<std::uint8_t, Size * Size * 4> draw_icon()
{
    constexpr float unit = 32.0f / Size;
    std::array<std::uint8_t, Size * Size * 4> pixels {};
    for (int py = 0; py < Size; ++py) {
        for (int px = 0; px < Size; ++px) {
            float r = 0, g = 0, b = 0, coverage = 0;
            for (int sy = 0; sy < k_samples; ++sy) {
                for (int sx = 0; sx < k_samples; ++sx) {
                    auto sample = shade((px + (sx + 0.5f) / k_samples) * unit, (py + (sy + 0.5f) / k_samples) * unit);
                    if (!sample.opaque)
                        continue;
                    r += sample.colour.r;
                    g += sample.colour.g;
                    b += sample.colour.b;
                    coverage += 1;
                }
            }
            auto* pixel = &pixels[(py * Size + px) * 4];
            if (coverage > 0) {
                pixel[0] = static_cast<std::uint8_t>(r / coverage + 0.5f);
                pixel[1] = static_cast<std::uint8_t>(g / coverage + 0.5f);
                pixel[2] = static_cast<std::uint8_t>(b / coverage + 0.5f);
            }
            pixel[3] = static_cast<std::uint8_t>(255 * coverage / (k_samples * k_samples) + 0.5f);
        }
    }
    return pixels;
}

constinit IconPixels const k_icon = draw_icon<icon_size>();
// Twice the size, for a window manager that shows the icon at a scale factor of 2.
constexpr int icon_size_2x = icon_size * 2;
constinit std::array<std::uint8_t, icon_size_2x * icon_size_2x * 4> const k_icon_2x = draw_icon<icon_size_2x>();

GObjectPtr<GdkPixbuf> icon_pixbuf(std::uint8_t const* pixels, int size)
{
    return GObjectPtr<GdkPixbuf>(
        gdk_pixbuf_new_from_data(pixels, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4, nullptr, nullptr));
}

[[noreturn]] void fail(std::string const& line)
{
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// The compiled-in context the shell is built from.
struct ShellContext {
    AppIdentity identity;
    WindowSettings window;
    std::span<CompressedAsset const> assets;
};

Result<ShellContext> assemble_context()
{
    auto assets = asset_table();
    auto* document = find_asset_in(assets, "/index.html");
    if (!document || document->path != "/index.html")
        return make_error("the asset table holds no index.html");
    // Every file must expand, or the page would fail later in odd ways.
    for (auto const& asset : assets)
        TRY(brotli_expand({ asset.data, asset.compressed_size }, asset.size).with_prefix(std::string(asset.path) + ": "));
    return ShellContext { app_identity, main_window_settings, assets };
}

// Assembles the context on a thread with an 8 MiB stack and waits for it.
ShellContext assemble_context_on_large_stack()
{
    struct Job {
        std::optional<Result<ShellContext>> result;
    } job;

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 8 * 1024 * 1024);
    pthread_t thread;
    int error = pthread_create(
        &thread, &attributes,
        +[](void* data) -> void* {
            static_cast<Job*>(data)->result.emplace(assemble_context());
            return nullptr;
        },
        &job);
    pthread_attr_destroy(&attributes);
    if (error != 0)
        fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
    pthread_join(thread, nullptr);

    if (!job.result || job.result->is_error())
        fail("the generated context failed during creation: "
            + (job.result ? job.result->error().message : std::string("no result")));
    return job.result->release_value();
}

struct Shell {
    ShellContext const& context;
    WebView& web_view;
    MailtoLinks& mailto_links;
    WebFonts& fonts;
    QuitGuard& quit_guard;
    WindowStateKeeper& window_state;
    GtkApplication* application;
    GtkWidget* window { nullptr }; // owned by the application once created
    std::unique_ptr<ColorSchemeWatch> color_scheme;
};

// A close while the page holds work (a message waiting to be sent) hides the
// window; the guard ends the process when the work is done.
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    if (!shell.quit_guard.request_quit())
        return FALSE;
    gtk_widget_hide(window);
    return TRUE;
}

// A second signal while the page finishes ends the process at once.
gboolean on_quit_signal(gpointer data)
{
    auto& shell = *static_cast<Shell*>(data);
    if (!shell.quit_guard.request_quit())
        g_application_quit(G_APPLICATION(shell.application));
    else if (shell.window)
        gtk_widget_hide(shell.window);
    return G_SOURCE_CONTINUE;
}

void create_main_window(GtkApplication* application, Shell& shell)
{
    auto const& settings = shell.context.window;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_widget_set_name(window, std::string(settings.label).c_str());
    gtk_window_set_title(GTK_WINDOW(window), std::string(settings.title).c_str());
    shell.window_state.restore_and_follow(GTK_WINDOW(window), WindowState { .width = settings.width, .height = settings.height },
        settings.min_width, settings.min_height);
    gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
    gtk_window_set_decorated(GTK_WINDOW(window), TRUE);

    auto icon = icon_pixbuf(app_icon_pixels().data(), icon_size);
    auto icon_2x = icon_pixbuf(k_icon_2x.data(), icon_size_2x);
    GList* icons = g_list_append(g_list_append(nullptr, icon.get()), icon_2x.get());
    gtk_window_set_icon_list(GTK_WINDOW(window), icons);
    g_list_free(icons);

    shell.fonts.apply();
    GtkWidget* view = shell.web_view.create();
    // The minimum is the view's, so it holds for the inner size whatever the
    // decorations are.
    gtk_widget_set_size_request(view, settings.min_width, settings.min_height);
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &shell);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    gtk_widget_grab_focus(view);
    shell.window = window;
}

// A launch, the first or a later one handed over by the bus: the one window,
// made on the first call and raised on every later one.
void show_main_window(GtkApplication* application, Shell& shell)
{
    if (shell.window)
        gtk_window_present(GTK_WINDOW(shell.window));
    else
        create_main_window(application, shell);
}

// `open` gets the links of `tarnwell mailto:...`, also those a second launch
// passed over the bus before it exited.
void open_links(GtkApplication* application, GFile** files, int count, Shell& shell)
{
    for (int i = 0; i < count; ++i) {
        GCharPtr uri(g_file_get_uri(files[i]));
        if (!uri || !shell.mailto_links.offer(uri.get()))
            std::fprintf(stderr, "ignored a link that is no mailto: link\n");
    }
    show_main_window(application, shell);
}

void connect_application_signals(GtkApplication* application, Shell& shell)
{
    // Only the instance that shows the window (a later launch hands its links over
    // and exits) fetches the Inbox's first page.
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication*, gpointer) { start_first_inbox_fetch(); }), nullptr);
    g_signal_connect(application, "startup", G_CALLBACK(+[](GApplication* app, gpointer data) {
        static_cast<Shell*>(data)->color_scheme = std::make_unique<ColorSchemeWatch>(g_application_get_dbus_connection(app));
    }), &shell);
    g_signal_connect(application, "activate",
        G_CALLBACK(+[](GtkApplication* app, gpointer data) { show_main_window(app, *static_cast<Shell*>(data)); }),
        &shell);
    g_signal_connect(application, "open",
        G_CALLBACK(+[](GtkApplication* app, GFile** files, int count, char const*, gpointer data) {
            open_links(app, files, count, *static_cast<Shell*>(data));
        }),
        &shell);
}

} // namespace

IconPixels const& app_icon_pixels() { return k_icon; }

void run(int argc, char** argv)
{
    block_terminal_signals();
    // Before any thread starts: the environment the web processes inherit.
    export_web_process_options();
    // Found while the rest starts; the web processes read it when they start.
    auto fonts = WebFonts::start();

    auto arguments = parse_launch_arguments(std::span<char const* const>(argv + 1, argc > 0 ? argc - 1 : 0));
    if (arguments.is_error())
        fail("running the application failed: " + arguments.error().message);
    auto automation = arguments.value().automation ? Automation::On : Automation::Off;

    g_set_prgname(std::string(app_identity.package_name).c_str());
    g_set_application_name(std::string(app_identity.product_name).c_str());

    // These live until the process ends. The process leaves through _Exit
    // below, so nothing waits for runtime threads (a sign-in flow may be
    // blocked for minutes) or watcher threads.
    auto settings = Settings::from_environment();
    Runtime runtime;
    CommandTable commands(runtime);
    WebView web_view(commands, settings, automation);
    AppContext context { runtime, web_view, settings };
    register_all_commands(commands, context, automation);
    web_view.know_sign_in(desktop_has_tokens_if_known);
    MailtoLinks mailto_links(web_view);
    register_mailto_commands(commands, mailto_links);
    register_view_commands(commands, web_view);
    DesktopNotifications notifications(web_view);
    register_notification_commands(commands, notifications);

    auto shell_context = assemble_context_on_large_stack();

    if (!gtk_init_check(nullptr, nullptr))
        fail("running the application failed: cannot open the display");

    // One instance per desktop session, named by the application id on the bus: a
    // later launch hands its mailto: links (or just itself) to the running window
    // and exits, so there is never a second window with a second IMAP watcher.
    GObjectPtr<GtkApplication> application(
        gtk_application_new(std::string(app_identity.identifier).c_str(), G_APPLICATION_HANDLES_OPEN));
    notifications.attach(application.get());
    QuitGuard quit_guard(web_view, [app = application.get()] { g_application_quit(G_APPLICATION(app)); });
    register_quit_commands(commands, quit_guard);
    // A new document holds nothing yet; what the old one held is lost with it.
    web_view.on_new_document([&quit_guard] { quit_guard.release(); });
    WindowStateKeeper window_state(window_state_path(g_get_user_state_dir(), app_identity.package_name));
    Shell shell { shell_context, web_view, mailto_links, fonts, quit_guard, window_state, application.get() };
    // A quit the page called off (it still holds the only copy of a message) brings the window back.
    quit_guard.on_call_off([&shell] {
        if (shell.window)
            gtk_window_present(GTK_WINDOW(shell.window));
    });
    // A logout would lose what the guard holds: the session is asked to wait for it.
    LogoutInhibit logout_inhibit(application.get(), [&shell] { return shell.window ? GTK_WINDOW(shell.window) : nullptr; });
    quit_guard.on_hold_changed([&logout_inhibit](bool held) { logout_inhibit.set_held(held); });
    connect_application_signals(application.get(), shell);
    // SIGTERM (a session ending), and the terminal's SIGINT (Ctrl+C) and SIGHUP
    // (closed), are quits like closing the window: the page first sends what
    // waits and saves what is being written.
    g_unix_signal_add(SIGTERM, on_quit_signal, &shell);
    watch_terminal_signals(on_quit_signal, &shell);
    // The page retries at once when the network comes back instead of waiting
    // for its back-off; the IMAP watcher reconnects on the network as it is now.
    NetworkWatch network_watch(web_view, report_network_to_watcher);
    report_network_to_watcher(g_network_monitor_get_network_available(g_network_monitor_get_default()));

    // GApplication reads the links from a command line of their own, with the
    // flags already taken off.
    std::vector<char*> links_argv { argv[0] };
    for (auto& link : arguments.value().mailto_links)
        links_argv.push_back(link.data());
    links_argv.push_back(nullptr);
    int status = g_application_run(
        G_APPLICATION(application.get()), static_cast<int>(links_argv.size() - 1), links_argv.data());
    window_state.save_now();
    std::fflush(stdout);
    if (status != 0)
        fail("running the application failed: the main loop ended with status " + std::to_string(status));
    std::fflush(stderr);
    std::_Exit(0);
}

} // namespace tarnwell
