#include "settings.h"

#include "settings_defaults.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace tarnwell {

namespace {

std::string setting(char const* variable, char const* build_default)
{
    if (char const* value = std::getenv(variable); value && *value)
        return value;
    return build_default;
}

// Endpoint bases are joined with paths that begin with "/".
std::string base_setting(char const* variable, char const* build_default)
{
    auto base = setting(variable, build_default);
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

// "host" or "host:port"; a port that is not a number in 1..65535 is ignored
// and the default kept, so a typo cannot send the watcher to port 0.
void parse_imap_host(std::string_view text, std::string& host, uint16_t& port)
{
    auto colon = text.rfind(':');
    // A bare IPv6 address has several colons and no port.
    if (colon == std::string_view::npos || text.find(':') != colon) {
        host = std::string(text);
        return;
    }
    host = std::string(text.substr(0, colon));
    auto digits = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc() && end == digits.data() + digits.size() && value > 0 && value <= 65535)
        port = static_cast<uint16_t>(value);
}

} // namespace

Settings Settings::from_environment()
{
    Settings settings;
    settings.client_id = setting("TARNWELL_CLIENT_ID", TARNWELL_DEFAULT_CLIENT_ID);
    settings.client_secret = setting("TARNWELL_CLIENT_SECRET", TARNWELL_DEFAULT_CLIENT_SECRET);
    settings.auth_base = base_setting("TARNWELL_AUTH_BASE", TARNWELL_DEFAULT_AUTH_BASE);
    settings.token_base = base_setting("TARNWELL_TOKEN_BASE", TARNWELL_DEFAULT_TOKEN_BASE);
    settings.gmail_base = base_setting("TARNWELL_GMAIL_BASE", TARNWELL_DEFAULT_GMAIL_BASE);
    settings.userinfo_base = base_setting("TARNWELL_USERINFO_BASE", TARNWELL_DEFAULT_USERINFO_BASE);
    settings.bench_script = setting("TARNWELL_BENCH_SCRIPT", "");
    settings.automation_save_dir = setting("TARNWELL_AUTOMATION_SAVE_DIR", "");
    parse_imap_host(setting("TARNWELL_IMAP_HOST", TARNWELL_DEFAULT_IMAP_HOST), settings.imap_host, settings.imap_port);
    return settings;
}

} // namespace tarnwell
