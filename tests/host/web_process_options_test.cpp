// The options for the web processes: set in the environment unless set by
// hand, present in a real web process's environment, and kept from the
// programs the app opens; the malloc arena limit holds for this process too.
#include "runtime.h"
#include "scoped_environment.h"
#include "settings.h"
#include "web_process_options.h"
#include "web_view.h"

#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <malloc.h>

#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarnwell;

namespace {

std::optional<std::string> variable_in(char** environment, std::string_view name)
{
    char const* value = g_environ_getenv(environment, std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::optional<std::string> launched_value(std::string_view name)
{
    auto context = launch_context_for_opened_program();
    char** environment = g_app_launch_context_get_environment(context.get());
    auto value = variable_in(environment, name);
    g_strfreev(environment);
    return value;
}

// Every option's variable cleared for the test, and put back after it.
struct ClearedOptions {
    std::vector<std::unique_ptr<ScopedEnvironment>> scopes;
    ClearedOptions()
    {
        for (auto const& option : web_process_options)
            scopes.push_back(std::make_unique<ScopedEnvironment>(std::string(option.variable), std::nullopt));
    }
};

TEST(WebProcessOptions, AreSetForTheWebProcessesAndKeptFromOpenedPrograms)
{
    ClearedOptions cleared;
    export_web_process_options();
    for (auto const& option : web_process_options) {
        char const* value = std::getenv(std::string(option.variable).c_str());
        ASSERT_NE(value, nullptr) << option.variable;
        EXPECT_EQ(value, option.value);
        EXPECT_EQ(launched_value(option.variable), std::nullopt) << option.variable;
    }
    // The rest of the environment still goes to an opened program.
    ScopedEnvironment other("TARNWELL_TEST_UNRELATED", "kept");
    EXPECT_EQ(launched_value("TARNWELL_TEST_UNRELATED"), "kept");
}

TEST(WebProcessOptions, AValueSetByHandWinsAndReachesOpenedPrograms)
{
    ClearedOptions cleared;
    auto const& first = web_process_options[0];
    ScopedEnvironment by_hand(std::string(first.variable), "12345");
    export_web_process_options();
    EXPECT_STREQ(std::getenv(std::string(first.variable).c_str()), "12345");
    EXPECT_EQ(launched_value(first.variable), "12345");
    // The others were not set by hand: set here, kept from opened programs.
    for (auto const& option : std::span(web_process_options).subspan(1)) {
        EXPECT_EQ(std::getenv(std::string(option.variable).c_str()), option.value);
        EXPECT_EQ(launched_value(option.variable), std::nullopt) << option.variable;
    }
}

// The malloc arenas of this process, as malloc_info reports them.
int malloc_arena_count()
{
    char* text = nullptr;
    std::size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    malloc_info(0, stream);
    std::fclose(stream);
    int count = 0;
    for (char const* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at)
        ++count;
    std::free(text);
    return count;
}

// Threads that all hold an allocation at once: each wants an arena of its own.
void allocate_on_threads_at_once(int threads)
{
    std::barrier all_allocated(threads);
    std::vector<std::jthread> started;
    for (int i = 0; i < threads; ++i)
        started.emplace_back([&all_allocated] {
            void* held = std::malloc(64 * 1024);
            all_allocated.arrive_and_wait();
            std::free(held);
        });
}

// In a process of its own (the death test runs the test binary again up to
// here), where glibc has not yet fixed its arena limit from an earlier test's
// threads.
TEST(WebProcessOptionsDeathTest, ThisProcessKeepsToTheExportedArenaLimit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("MALLOC_ARENA_MAX");
            export_web_process_options();
            allocate_on_threads_at_once(24);
            std::_Exit(malloc_arena_count() <= 2 ? 0 : malloc_arena_count());
        },
        testing::ExitedWithCode(0), "");
}

std::string read_proc(int pid, char const* file)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

int parent_of(int pid)
{
    // The command name may hold spaces and parentheses: fields start after the last ")".
    std::string stat = read_proc(pid, "stat");
    auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    return parent;
}

// WebKit's web processes that descend from this test process.
std::set<int> web_processes_of_this_test()
{
    std::set<int> found;
    int const self = static_cast<int>(getpid());
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        int pid = std::stoi(name);
        if (read_proc(pid, "comm").rfind("WebKitWebProces", 0) != 0)
            continue;
        for (int up = parent_of(pid), depth = 0; up > 1 && depth < 8; up = parent_of(up), ++depth) {
            if (up == self) {
                found.insert(pid);
                break;
            }
        }
    }
    return found;
}

// The process's environment as NUL-separated entries, one NUL in front.
std::string environment_of(int pid)
{
    return std::string(1, '\0') + read_proc(pid, "environ");
}

TEST(WebProcessOptions, AWebProcessStartsWithThem)
{
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "needs a display: run under scripts/with-rig";
    ClearedOptions cleared;
    export_web_process_options();
    auto before = web_processes_of_this_test();

    Runtime runtime { 1, 1 };
    CommandTable commands(runtime);
    Settings settings;
    WebView web_view(commands, settings, Automation::Off);
    bool loaded = false;
    web_view.on_new_document([&] { loaded = true; });
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(window), web_view.create());
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!loaded && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    ASSERT_TRUE(loaded);

    std::vector<int> started;
    for (int pid : web_processes_of_this_test())
        if (!before.contains(pid))
            started.push_back(pid);
    ASSERT_FALSE(started.empty());
    for (int pid : started) {
        std::string environment = environment_of(pid);
        for (auto const& option : web_process_options) {
            std::string entry = std::string(option.variable) + "=" + std::string(option.value);
            EXPECT_NE(environment.find(std::string(1, '\0') + entry + std::string(1, '\0')), std::string::npos)
                << "web process " << pid << " lacks " << entry;
        }
    }
    gtk_widget_destroy(window);
    while (g_main_context_iteration(nullptr, FALSE)) { }
}

} // namespace
