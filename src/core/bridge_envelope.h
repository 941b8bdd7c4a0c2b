// The page side of the bridge without WebKit: what a page message says (its
// kind, call id, command and arguments), which events the page listens to,
// and the texts of replies and events. The web view hands it every message
// and sends back whatever it answers.
#pragma once

#include "commands.h"

#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tarnwell {

// Event names consist of letters, digits and "-", "/", ":", "_".
bool is_valid_event_name(std::string_view name);

// JSON text for the page; invalid UTF-8 (a peer's error text) is replaced
// rather than thrown on.
std::string bridge_json_text(nlohmann::json const& value);

// The reply to one call: {"id": <the call's id>, "ok": ..., "value": ...}.
std::string reply_envelope(nlohmann::json const& call_id, bool ok, nlohmann::json value);

// The record of one event: {"event": name, "payload": ...}; empty when the
// name is not a valid event name.
std::optional<std::string> event_envelope(std::string_view name, nlohmann::json payload);

// The call id of a message text, null when there is none.
nlohmann::json call_id_of(nlohmann::json const& message);

// Event name -> the page's subscription ids. One document's worth: the web
// view clears it when a new document loads.
class BridgeSubscriptions {
public:
    void listen(std::string const& event, std::int64_t subscription);
    void unlisten(std::string const& event, std::int64_t subscription);
    bool has_listener(std::string_view event) const;
    void clear() { m_listeners.clear(); }

private:
    std::map<std::string, std::set<std::int64_t>, std::less<>> m_listeners;
};

// Receives the page's messages: "invoke" runs a command, "listen" and
// "unlisten" keep the subscriptions; anything else is refused.
class BridgeEndpoint {
public:
    // Gets the reply envelope text, once per message. For asynchronous
    // commands it is called from a worker thread.
    using ReplySink = std::function<void(std::string envelope)>;

    explicit BridgeEndpoint(CommandTable& commands) : m_commands(commands) {}

    // `text` is the message as the page posted it; nullopt when the page
    // posted something other than a string.
    void receive(std::optional<std::string_view> text, ReplySink reply);

    // Answers a message with a refusal without acting on it.
    static void refuse(std::optional<std::string_view> text, std::string const& reason, ReplySink const& reply);

    BridgeSubscriptions& subscriptions() { return m_subscriptions; }
    BridgeSubscriptions const& subscriptions() const { return m_subscriptions; }

private:
    void invoke(nlohmann::json const& message, ReplySink reply);
    void subscribe(std::string const& kind, nlohmann::json const& message, ReplySink const& reply);

    CommandTable& m_commands;
    BridgeSubscriptions m_subscriptions;
};

} // namespace tarnwell
