#include "notification_request.h"

namespace tarnwell {

namespace {

constexpr std::string_view k_command = "show_notification";

Error argument_error(std::string_view key, std::string_view problem)
{
    return make_error(
        "invalid args `" + std::string(key) + "` for command `" + std::string(k_command) + "`: " + std::string(problem));
}

Result<std::string> bounded_text(CommandArgs const& args, std::string_view key, std::size_t limit, bool may_be_empty)
{
    auto text = plain_notification_text(TRY(args.require_string(k_command, key)));
    if (!may_be_empty && text.empty())
        return argument_error(key, "must not be empty");
    if (count_code_points(text) > limit)
        return argument_error(key, "longer than " + std::to_string(limit) + " characters");
    return text;
}

bool is_thread_id_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_continuation_byte(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

std::size_t count_code_points(std::string_view text)
{
    std::size_t count = 0;
    for (unsigned char byte : text)
        count += is_continuation_byte(byte) ? 0 : 1;
    return count;
}

std::string plain_notification_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        // C1 controls are U+0080..U+009F, encoded as C2 80..C2 9F.
        if (byte == 0xC2 && i + 1 < text.size()) {
            auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += ' ';
                ++i;
                continue;
            }
        }
        out += (byte < 0x20 || byte == 0x7F) ? ' ' : static_cast<char>(byte);
    }
    auto first = out.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    auto last = out.find_last_not_of(' ');
    return out.substr(first, last - first + 1);
}

std::string escape_notification_markup(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

Result<NotificationRequest> parse_notification_request(CommandArgs const& args)
{
    NotificationRequest request;
    request.title = TRY(bounded_text(args, "title", notification_title_limit, false));
    request.body = TRY(bounded_text(args, "body", notification_body_limit, true));
    auto thread_id = TRY(args.optional_string(k_command, "threadId"));
    if (thread_id) {
        if (thread_id->empty() || thread_id->size() > notification_thread_id_limit)
            return argument_error("threadId", "expected 1 to 64 characters");
        for (char c : *thread_id) {
            if (!is_thread_id_char(c))
                return argument_error("threadId", "expected letters, digits, \"-\" or \"_\"");
        }
        request.thread_id = std::move(thread_id);
    }
    return request;
}

} // namespace tarnwell
