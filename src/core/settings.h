// Endpoints and OAuth client credentials: build defaults from CMake, each one
// overridable by an environment variable; and the benchmark hook. The only
// place that reads the program's TARNWELL_* variables.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwell {

struct Settings {
    std::string client_id;     // TARNWELL_CLIENT_ID
    std::string client_secret; // TARNWELL_CLIENT_SECRET; never logged, never sent to the page
    std::string auth_base;     // TARNWELL_AUTH_BASE, e.g. "https://accounts.google.com"
    std::string token_base;    // TARNWELL_TOKEN_BASE
    std::string gmail_base;    // TARNWELL_GMAIL_BASE
    std::string userinfo_base; // TARNWELL_USERINFO_BASE
    std::string imap_host;     // host part of TARNWELL_IMAP_HOST
    uint16_t imap_port { 993 };
    // TARNWELL_BENCH_SCRIPT: a benchmark probe run in the page before its own
    // script; empty (no build default) outside benchmarks.
    std::string bench_script;
    // TARNWELL_AUTOMATION_SAVE_DIR: the folder that answers the save dialog,
    // honoured only under --automation (end-to-end tests); empty otherwise.
    std::string automation_save_dir;

    std::string authorization_url() const { return auth_base + "/o/oauth2/v2/auth"; }
    std::string token_url() const { return token_base + "/token"; }

    static Settings from_environment();
};

} // namespace tarnwell
