#include "bridge_envelope.h"

#include <utility>

namespace tarnwell {

namespace {

nlohmann::json parse_message(std::optional<std::string_view> text)
{
    if (!text)
        return nlohmann::json();
    return nlohmann::json::parse(*text, nullptr, false);
}

} // namespace

bool is_valid_event_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (char c : name) {
        bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
            || c == '/' || c == ':' || c == '_';
        if (!allowed)
            return false;
    }
    return true;
}

std::string bridge_json_text(nlohmann::json const& value)
{
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string reply_envelope(nlohmann::json const& call_id, bool ok, nlohmann::json value)
{
    return bridge_json_text({ { "id", call_id }, { "ok", ok }, { "value", std::move(value) } });
}

std::optional<std::string> event_envelope(std::string_view name, nlohmann::json payload)
{
    if (!is_valid_event_name(name))
        return std::nullopt;
    return bridge_json_text({ { "event", std::string(name) }, { "payload", std::move(payload) } });
}

nlohmann::json call_id_of(nlohmann::json const& message)
{
    return message.is_object() && message.contains("id") ? message["id"] : nlohmann::json();
}

void BridgeSubscriptions::listen(std::string const& event, std::int64_t subscription)
{
    m_listeners[event].insert(subscription);
}

void BridgeSubscriptions::unlisten(std::string const& event, std::int64_t subscription)
{
    auto it = m_listeners.find(event);
    if (it == m_listeners.end())
        return;
    it->second.erase(subscription);
    if (it->second.empty())
        m_listeners.erase(it);
}

bool BridgeSubscriptions::has_listener(std::string_view event) const { return m_listeners.contains(event); }

void BridgeEndpoint::refuse(std::optional<std::string_view> text, std::string const& reason, ReplySink const& reply)
{
    reply(reply_envelope(call_id_of(parse_message(text)), false, "bridge refused: " + reason));
}

void BridgeEndpoint::receive(std::optional<std::string_view> text, ReplySink reply)
{
    auto message = parse_message(text);
    auto call_id = call_id_of(message);
    if (!message.is_object() || !message.contains("kind") || !message["kind"].is_string()) {
        reply(reply_envelope(call_id, false, "bridge refused: malformed message"));
        return;
    }
    auto kind = message["kind"].get<std::string>();
    if (kind == "invoke")
        invoke(message, std::move(reply));
    else if (kind == "listen" || kind == "unlisten")
        subscribe(kind, message, reply);
    else
        reply(reply_envelope(call_id, false, "bridge refused: unknown message kind `" + kind + "`"));
}

void BridgeEndpoint::invoke(nlohmann::json const& message, ReplySink reply)
{
    auto call_id = call_id_of(message);
    auto command = message.value("cmd", nlohmann::json());
    if (!command.is_string()) {
        reply(reply_envelope(call_id, false, "bridge refused: a call names no command"));
        return;
    }
    auto args = message.value("args", nlohmann::json::object());
    Responder responder([reply = std::move(reply), call_id](bool ok, nlohmann::json value) {
        reply(reply_envelope(call_id, ok, std::move(value)));
    });
    m_commands.dispatch(command.get<std::string>(), std::move(args), std::move(responder));
}

void BridgeEndpoint::subscribe(std::string const& kind, nlohmann::json const& message, ReplySink const& reply)
{
    auto call_id = call_id_of(message);
    auto event = message.value("event", nlohmann::json());
    auto subscription = message.value("subscription", nlohmann::json());
    if (!event.is_string() || !is_valid_event_name(event.get<std::string>()) || !subscription.is_number_integer()) {
        reply(reply_envelope(call_id, false, "bridge refused: invalid " + kind + " message"));
        return;
    }
    if (kind == "listen")
        m_subscriptions.listen(event.get<std::string>(), subscription.get<std::int64_t>());
    else
        m_subscriptions.unlisten(event.get<std::string>(), subscription.get<std::int64_t>());
    reply(reply_envelope(call_id, true, nullptr));
}

} // namespace tarnwell
