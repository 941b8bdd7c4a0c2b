#include "launch_arguments.h"

#include <algorithm>

namespace tarnwell {

namespace {

constexpr std::string_view mailto_scheme = "mailto:";

bool starts_with_mailto_scheme(std::string_view text)
{
    if (text.size() < mailto_scheme.size())
        return false;
    return std::equal(mailto_scheme.begin(), mailto_scheme.end(), text.begin(),
        [](char expected, char given) { return expected == (given >= 'A' && given <= 'Z' ? given - 'A' + 'a' : given); });
}

bool has_control_characters(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

} // namespace

bool is_mailto_link(std::string_view text)
{
    return starts_with_mailto_scheme(text) && text.size() <= max_mailto_link_bytes && !has_control_characters(text);
}

Result<LaunchArguments> parse_launch_arguments(std::span<char const* const> arguments)
{
    LaunchArguments parsed;
    for (std::string_view argument : arguments) {
        if (argument == "--automation") {
            parsed.automation = true;
        } else if (starts_with_mailto_scheme(argument)) {
            if (!is_mailto_link(argument))
                return make_error("refused mailto: link (longer than " + std::to_string(max_mailto_link_bytes)
                    + " bytes or holding control characters)");
            parsed.mailto_links.emplace_back(argument);
        } else {
            return make_error("unknown argument " + std::string(argument));
        }
    }
    return parsed;
}

} // namespace tarnwell
