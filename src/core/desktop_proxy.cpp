#include "desktop_proxy.h"

#include "glib_ptr.h"

#include <gio/gio.h>

#include <memory>

#include <array>
#include <string_view>

namespace tarnwell {

namespace {

// Proxy schemes GIO may name and the ones libcurl takes for them.
struct SchemeRule {
    std::string_view gio;
    std::string_view curl;
};

constexpr std::array k_schemes {
    SchemeRule { "http://", "http://" },
    SchemeRule { "https://", "https://" },
    SchemeRule { "socks://", "socks5h://" },
    SchemeRule { "socks5://", "socks5h://" },
    SchemeRule { "socks4a://", "socks4a://" },
    SchemeRule { "socks4://", "socks4://" },
};

std::optional<std::string> curl_form(std::string_view entry)
{
    if (entry == "direct://")
        return std::string();
    for (auto const& rule : k_schemes) {
        if (entry.starts_with(rule.gio) && entry.size() > rule.gio.size())
            return std::string(rule.curl).append(entry.substr(rule.gio.size()));
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> curl_proxy_for(std::vector<std::string> const& resolver_answer)
{
    for (auto const& entry : resolver_answer) {
        if (auto proxy = curl_form(entry))
            return proxy;
    }
    return std::nullopt;
}

std::optional<std::string> desktop_curl_proxy(std::string const& url)
{
    GErrorHolder error;
    std::unique_ptr<char*, decltype(&g_strfreev)> answer(
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), url.c_str(), nullptr, error.out()), g_strfreev);
    if (!answer)
        return std::nullopt;
    std::vector<std::string> entries;
    for (char** entry = answer.get(); *entry; ++entry)
        entries.emplace_back(*entry);
    return curl_proxy_for(entries);
}

} // namespace tarnwell
