#include "web_process_options.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <iterator>
#include <malloc.h>
#include <string>

namespace tarnwell {

namespace {

constexpr std::size_t k_option_count = std::size(web_process_options);

// Which of the options this process put into its environment; written before
// any thread starts, read when a program is opened.
std::array<std::atomic<bool>, k_option_count> g_exported {};

} // namespace

void export_web_process_options()
{
    for (std::size_t i = 0; i < k_option_count; ++i) {
        std::string variable(web_process_options[i].variable);
        bool absent = std::getenv(variable.c_str()) == nullptr;
        if (absent)
            setenv(variable.c_str(), std::string(web_process_options[i].value).c_str(), 1);
        g_exported[i] = absent;
    }
    limit_malloc_arenas_as_in_environment();
}

void limit_malloc_arenas_as_in_environment()
{
    char const* value = std::getenv("MALLOC_ARENA_MAX");
    if (!value)
        return;
    char* end = nullptr;
    long arenas = std::strtol(value, &end, 10);
    if (end != value && *end == '\0' && arenas > 0 && arenas <= 1024)
        mallopt(M_ARENA_MAX, static_cast<int>(arenas));
}

GObjectPtr<GAppLaunchContext> launch_context_for_opened_program()
{
    GObjectPtr<GAppLaunchContext> context(g_app_launch_context_new());
    for (std::size_t i = 0; i < k_option_count; ++i) {
        if (g_exported[i])
            g_app_launch_context_unsetenv(context.get(), std::string(web_process_options[i].variable).c_str());
    }
    return context;
}

} // namespace tarnwell
