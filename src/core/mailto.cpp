#include "mailto.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace tarnwell {

namespace {

constexpr std::string_view k_scheme = "mailto:";

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Percent-decoded and lower-cased; a "%" without two hex digits stays as it is.
std::string field_name(std::string_view raw)
{
    std::string name;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '%' && i + 2 < raw.size()) {
            int high = hex_value(raw[i + 1]);
            int low = hex_value(raw[i + 2]);
            if (high >= 0 && low >= 0) {
                c = static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return name;
}

bool is_kept_field(std::string_view name)
{
    static constexpr std::array<std::string_view, 5> kept { "to", "cc", "bcc", "subject", "body" };
    for (auto field : kept) {
        if (name == field)
            return true;
    }
    return false;
}

} // namespace

bool is_mailto_url(std::string_view url)
{
    if (url.size() < k_scheme.size())
        return false;
    for (std::size_t i = 0; i < k_scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != k_scheme[i])
            return false;
    }
    return true;
}

std::string mailto_for_desktop(std::string_view url)
{
    auto rest = url.substr(std::min(url.size(), k_scheme.size()));
    if (auto fragment = rest.find('#'); fragment != std::string_view::npos)
        rest = rest.substr(0, fragment);
    auto question = rest.find('?');
    std::string result = std::string(k_scheme) + std::string(rest.substr(0, question));
    if (question == std::string_view::npos)
        return result;

    auto query = rest.substr(question + 1);
    char separator = '?';
    while (!query.empty()) {
        auto end = query.find('&');
        auto field = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view {} : query.substr(end + 1);
        if (is_kept_field(field_name(field.substr(0, field.find('='))))) {
            result += separator;
            result += field;
            separator = '&';
        }
    }
    return result;
}

} // namespace tarnwell
