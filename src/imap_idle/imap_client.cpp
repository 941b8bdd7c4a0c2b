#include "imap_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace tarnwell::imap {

namespace {

constexpr size_t printable_limit = 200;

bool equals_ignoring_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

std::string_view first_word(std::string_view text)
{
    auto end = text.find(' ');
    return end == std::string_view::npos ? text : text.substr(0, end);
}

bool starts_with_word(std::string_view text, std::string_view word)
{
    return equals_ignoring_case(first_word(text), word);
}

std::string base64(std::string_view bytes)
{
    std::string encoded(4 * ((bytes.size() + 2) / 3), '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
        reinterpret_cast<unsigned char const*>(bytes.data()), static_cast<int>(bytes.size()));
    encoded.resize(static_cast<size_t>(length));
    return encoded;
}

void wipe(std::string& secret)
{
    OPENSSL_cleanse(secret.data(), secret.size());
    secret.clear();
}

// Size of a literal announced at the end of a line ("{123}", also the
// "~{123}" of literal8), if there is one; sizes past 64 bits saturate, since
// any of them is refused anyway.
Result<std::optional<uint64_t>> announced_literal(std::string_view line)
{
    if (line.empty() || line.back() != '}')
        return std::optional<uint64_t>();
    auto open = line.rfind('{');
    if (open == std::string_view::npos)
        return std::optional<uint64_t>();
    auto digits = line.substr(open + 1, line.size() - open - 2);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return make_error("malformed literal announcement: " + printable(line.substr(open)));
    uint64_t size = 0;
    for (char digit : digits) {
        auto value = static_cast<uint64_t>(digit - '0');
        size = size > (UINT64_MAX - value) / 10 ? UINT64_MAX : size * 10 + value;
    }
    return std::optional<uint64_t>(size);
}

std::string literal_size_text(std::string_view line)
{
    auto open = line.rfind('{');
    return printable(line.substr(open + 1, line.size() - open - 2));
}

Result<Response> parse_response(std::string_view text)
{
    auto after = [&](size_t skip) {
        auto rest = text.substr(std::min(skip, text.size()));
        if (rest.starts_with(' '))
            rest.remove_prefix(1);
        return std::string(rest);
    };
    if (text.starts_with('*'))
        return Response { Response::Kind::Untagged, {}, after(1) };
    if (text.starts_with('+'))
        return Response { Response::Kind::Continuation, {}, after(1) };
    auto space = text.find(' ');
    if (space == 0 || space == std::string_view::npos)
        return make_error("malformed server line: " + printable(text));
    auto rest = text.substr(space + 1);
    auto status = first_word(rest);
    if (!equals_ignoring_case(status, "OK") && !equals_ignoring_case(status, "NO") && !equals_ignoring_case(status, "BAD"))
        return make_error("malformed server line: " + printable(text));
    return Response { Response::Kind::Tagged, std::string(text.substr(0, space)), std::string(rest) };
}

// Gmail's keep-alive notice during IDLE: "* OK Still here".
bool is_keepalive(Response const& response)
{
    return response.kind == Response::Kind::Untagged && starts_with_word(response.text, "OK")
        && equals_ignoring_case(std::string_view(response.text).substr(2), " Still here");
}

std::string quoted(std::string_view mailbox)
{
    std::string out = "\"";
    for (char c : mailbox) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

bool is_atom(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '.' || c == '/' || c == '_' || c == '-';
    });
}

std::optional<uint64_t> leading_number(std::string_view text)
{
    uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data())
        return std::nullopt;
    return value;
}

// "N EXISTS", "OK [UIDNEXT n] ..." and "OK [UIDVALIDITY n] ...".
void note_mailbox_status(std::string_view text, MailboxStatus& status)
{
    auto space = text.find(' ');
    if (space != std::string_view::npos && equals_ignoring_case(text.substr(space + 1), "EXISTS")) {
        status.exists = leading_number(text.substr(0, space));
        return;
    }
    if (!starts_with_word(text, "OK"))
        return;
    auto code = text.substr(2);
    while (!code.empty() && code.front() == ' ')
        code.remove_prefix(1);
    for (auto [name, field] : { std::pair { std::string_view("[UIDNEXT "), &status.uid_next },
             std::pair { std::string_view("[UIDVALIDITY "), &status.uid_validity } }) {
        if (code.size() > name.size() && equals_ignoring_case(code.substr(0, name.size()), name))
            *field = leading_number(code.substr(name.size()));
    }
}

} // namespace

std::string printable(std::string_view text)
{
    std::string out;
    for (unsigned char c : text.substr(0, printable_limit))
        out += (c < 0x20 || c == 0x7f) ? '?' : static_cast<char>(c);
    if (text.size() > printable_limit)
        out += "...";
    return out;
}

Result<std::unique_ptr<ImapClient>> ImapClient::connect(TlsConnector const& connector, std::string const& host,
    uint16_t port, ImapOptions options)
{
    auto stream = TRY(TlsStream::connect(connector, host, port, options.command_timeout, options.open_tcp));
    std::unique_ptr<ImapClient> client(new ImapClient(std::move(stream), options));
    // A greeting is one line without literals: "* OK", "* PREAUTH" or "* BYE".
    auto line = TRY(client->m_stream->read_line(client->command_deadline(), options.max_response_bytes));
    if (!line)
        return make_error("timed out waiting for the server greeting");
    if (line->starts_with("* ")) {
        std::string_view text = std::string_view(*line).substr(2);
        if (starts_with_word(text, "OK"))
            return client;
        if (starts_with_word(text, "PREAUTH")) {
            client->m_preauthenticated = true;
            return client;
        }
        if (starts_with_word(text, "BYE"))
            return make_error("server refused the connection: " + printable(text));
    }
    client->m_stream->shutdown();
    return make_error("unexpected greeting: " + printable(*line));
}

std::string ImapClient::next_tag() { return "A" + std::to_string(++m_tag_counter); }

Result<void> ImapClient::send_line(std::string_view line)
{
    if (m_out_of_step)
        return make_error("connection abandoned after a bad server response");
    std::string bytes;
    bytes.reserve(line.size() + 2);
    bytes.append(line).append("\r\n");
    auto sent = m_stream->write_all(bytes, command_deadline());
    wipe(bytes);
    return sent;
}

Result<std::optional<Response>> ImapClient::read_response(Clock::time_point deadline)
{
    auto text = TRY(read_response_text(deadline));
    if (!text)
        return std::optional<Response>();
    auto response = parse_response(*text);
    if (response.is_error()) {
        m_out_of_step = true;
        return response.release_error();
    }
    return std::optional<Response>(response.release_value());
}

Result<std::optional<std::string>> ImapClient::read_response_text(Clock::time_point deadline)
{
    if (m_out_of_step)
        return make_error("connection abandoned after a bad server response");
    auto text = read_whole_response_text(deadline);
    if (text.is_error())
        m_out_of_step = true;
    return text;
}

Result<std::optional<std::string>> ImapClient::read_whole_response_text(Clock::time_point deadline)
{
    size_t budget = m_options.max_response_bytes;
    auto first = TRY(m_stream->read_line(deadline, budget));
    if (!first)
        return std::optional<std::string>();
    std::string text = std::move(*first);
    for (;;) {
        auto literal = TRY(announced_literal(text));
        if (!literal)
            break;
        if (*literal > budget || text.size() + *literal > budget)
            return make_error("server announced a literal of " + literal_size_text(text) + " bytes, more than the "
                + std::to_string(budget) + " allowed");
        // The rest of a response that has begun must follow promptly.
        auto bytes = TRY(m_stream->read_exact(static_cast<size_t>(*literal), command_deadline()));
        if (!bytes)
            return make_error("timed out in the middle of a server response");
        text += *bytes;
        auto next = TRY(m_stream->read_line(command_deadline(), budget - std::min(budget, text.size())));
        if (!next)
            return make_error("timed out in the middle of a server response");
        text += *next;
    }
    return std::optional<std::string>(std::move(text));
}

Result<Response> ImapClient::read_response_or_fail(std::string_view waiting_for, Clock::time_point deadline)
{
    auto response = TRY(read_response(deadline));
    if (!response)
        return make_error("timed out waiting for " + std::string(waiting_for));
    return std::move(*response);
}

Result<void> ImapClient::read_completion(
    std::string const& tag, UntaggedDuringWait untagged, std::function<void(Response const&)> const& on_untagged)
{
    auto deadline = command_deadline();
    for (;;) {
        auto response = TRY(read_response_or_fail("the server's answer", deadline));
        switch (response.kind) {
        case Response::Kind::Untagged:
            if (starts_with_word(response.text, "BYE"))
                return make_error("server closed the connection: " + printable(response.text));
            if (on_untagged)
                on_untagged(response);
            if (untagged == UntaggedDuringWait::Keep)
                keep_report(std::move(response));
            break;
        case Response::Kind::Continuation:
            return make_error("unexpected continuation request: " + printable(response.text));
        case Response::Kind::Tagged:
            if (response.tag != tag)
                return make_error("unexpected answer: " + printable(response.tag + " " + response.text));
            if (starts_with_word(response.text, "OK"))
                return {};
            return make_error(printable(response.text));
        }
    }
}

Result<void> ImapClient::authenticate(std::string_view mechanism, std::string_view initial_response)
{
    auto tag = next_tag();
    TRY(send_line(tag + " AUTHENTICATE " + std::string(mechanism)));
    auto deadline = command_deadline();
    unsigned continuations = 0;
    for (;;) {
        auto response = TRY(read_response_or_fail("the server's answer", deadline));
        switch (response.kind) {
        case Response::Kind::Continuation:
            if (++continuations > m_options.max_auth_continuations)
                return make_error("server kept asking for more authentication data");
            if (continuations == 1) {
                auto encoded = base64(initial_response);
                auto sent = send_line(encoded);
                wipe(encoded);
                TRY(std::move(sent));
            } else {
                TRY(send_line(""));
            }
            break;
        case Response::Kind::Untagged:
            if (starts_with_word(response.text, "BYE"))
                return make_error("server closed the connection: " + printable(response.text));
            break;
        case Response::Kind::Tagged:
            if (response.tag != tag)
                return make_error("unexpected answer: " + printable(response.tag + " " + response.text));
            if (starts_with_word(response.text, "OK"))
                return {};
            return make_error(printable(response.text));
        }
    }
}

Result<MailboxStatus> ImapClient::select(std::string_view mailbox)
{
    auto tag = next_tag();
    auto name = is_atom(mailbox) ? std::string(mailbox) : quoted(mailbox);
    TRY(send_line(tag + " SELECT " + name));
    MailboxStatus status;
    TRY(read_completion(tag, UntaggedDuringWait::Ignore, [&](Response const& response) {
        note_mailbox_status(response.text, status);
    }));
    return status;
}

Result<void> ImapClient::idle()
{
    auto tag = next_tag();
    TRY(send_line(tag + " IDLE"));
    m_idle_tag = tag;
    auto deadline = command_deadline();
    for (;;) {
        auto response = TRY(read_response_or_fail("the IDLE continuation", deadline));
        switch (response.kind) {
        case Response::Kind::Continuation:
            return {};
        case Response::Kind::Untagged:
            if (starts_with_word(response.text, "BYE"))
                return make_error("server closed the connection: " + printable(response.text));
            // A change reported before the server is ready still counts.
            keep_report(std::move(response));
            break;
        case Response::Kind::Tagged:
            m_idle_tag.clear();
            if (response.tag != tag)
                return make_error("unexpected answer: " + printable(response.tag + " " + response.text));
            if (starts_with_word(response.text, "OK"))
                return make_error("server ended IDLE at once: " + printable(response.text));
            return make_error(printable(response.text));
        }
    }
}

Result<std::string> ImapClient::wait(std::chrono::milliseconds renewal_interval)
{
    for (;;) {
        std::optional<Response> response;
        if (m_pending_report) {
            response = std::exchange(m_pending_report, std::nullopt);
        } else {
            auto text = TRY(read_response_text(Clock::now() + renewal_interval));
            if (text) {
                auto parsed = parse_response(*text);
                // Whatever the server meant, it said something: treat it as a
                // report. The line was read whole, so the stream is in step.
                if (parsed.is_error())
                    return printable(*text);
                response = parsed.release_value();
            }
        }
        if (!response) {
            TRY(done());
            TRY(idle());
            continue;
        }
        switch (response->kind) {
        case Response::Kind::Untagged:
            if (is_keepalive(*response))
                continue;
            // BYE is the server going away, not a change of the mailbox.
            if (starts_with_word(response->text, "BYE"))
                return make_error("server closed the connection: " + printable(response->text));
            return "* " + response->text;
        case Response::Kind::Continuation:
            return "+ " + response->text;
        case Response::Kind::Tagged:
            // The server ended the IDLE itself; there is nothing left to DONE.
            if (response->tag == m_idle_tag)
                m_idle_tag.clear();
            return response->tag + " " + response->text;
        }
    }
}

void ImapClient::keep_report(Response response)
{
    // One report is enough to end the next wait; the rest are not kept, so a
    // flood of them cannot grow memory.
    if (!m_pending_report && !is_keepalive(response))
        m_pending_report = std::move(response);
}

Result<void> ImapClient::done()
{
    if (m_idle_tag.empty())
        return {};
    auto tag = std::exchange(m_idle_tag, std::string());
    TRY(send_line("DONE"));
    return read_completion(tag, UntaggedDuringWait::Keep);
}

Result<void> ImapClient::logout()
{
    auto tag = next_tag();
    auto sent = send_line(tag + " LOGOUT");
    Result<void> answer = sent.is_error() ? std::move(sent) : Result<void>();
    if (!answer.is_error()) {
        auto deadline = command_deadline();
        for (;;) {
            auto response = read_response(deadline);
            if (response.is_error()) {
                answer = response.release_error();
                break;
            }
            if (!response.value()) {
                answer = make_error("timed out waiting for the LOGOUT answer");
                break;
            }
            auto const& r = *response.value();
            if (r.kind == Response::Kind::Tagged && r.tag == tag) {
                if (!starts_with_word(r.text, "OK"))
                    answer = make_error(printable(r.text));
                break;
            }
        }
    }
    m_stream->shutdown();
    return answer;
}

} // namespace tarnwell::imap
