#pragma once

// Runs this test binary again as a child whose GNOME settings are a keyfile of
// its own, so a case can set the desktop's proxy as a user would and read it
// through GIO's default resolver. No proxy variable of this environment may
// decide instead.

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwell::testing_support {

struct ChildRun {
    bool exited_cleanly;
    std::string output;
};

inline std::string this_test_binary()
{
    char self[4096];
    auto length = readlink("/proc/self/exe", self, sizeof self - 1);
    return length > 0 ? std::string(self, static_cast<size_t>(length)) : std::string();
}

// `child_flag` is set to 1 in the child, `extra_env` goes before it (e.g. "-u SSL_CERT_FILE").
inline ChildRun run_with_gnome_settings(std::string const& config_name, std::string const& extra_env,
    std::string const& child_flag, std::string const& gtest_filter)
{
    auto config = std::filesystem::temp_directory_path() / (config_name + "-" + std::to_string(getpid()));
    std::filesystem::create_directories(config);
    std::string command = "env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY "
        + extra_env + " XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME='" + config.string() + "' "
        + child_flag + "=1 '" + this_test_binary() + "' --gtest_filter=" + gtest_filter + " 2>&1";
    ChildRun run { false, {} };
    FILE* child = popen(command.c_str(), "r");
    if (!child) {
        std::filesystem::remove_all(config);
        run.output = "the child could not be started";
        return run;
    }
    char buffer[4096];
    while (size_t count = fread(buffer, 1, sizeof buffer, child))
        run.output.append(buffer, count);
    int status = pclose(child);
    std::filesystem::remove_all(config);
    run.exited_cleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

} // namespace tarnwell::testing_support
