// The bridge core: a table of named host commands, typed argument extraction
// and the single answer of each call. Knows nothing about WebKit; the web view
// hands every page message to CommandTable::dispatch.
#pragma once

#include "result.h"

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwell {

class Runtime;

// The argument object of one call, as sent by the (untrusted) page.
class CommandArgs {
public:
    explicit CommandArgs(nlohmann::json object) : m_object(std::move(object)) {}

    // Errors name the command and the key, e.g.
    // "invalid args `email` for command `start_imap_idle`: missing required key".
    Result<std::string> require_string(std::string_view command, std::string_view key) const;
    // Absent key gives an empty optional; a present key of another type is an error.
    Result<std::optional<std::string>> optional_string(std::string_view command, std::string_view key) const;
    Result<std::optional<bool>> optional_bool(std::string_view command, std::string_view key) const;

    nlohmann::json const& raw() const { return m_object; }

private:
    nlohmann::json m_object;
};

// Answers one call exactly once; later calls are ignored. Thread-safe: an
// asynchronous command answers from a worker thread.
class Responder {
public:
    using Sink = std::function<void(bool ok, nlohmann::json value)>;
    explicit Responder(Sink sink);

    void resolve(nlohmann::json value);
    void reject(std::string error_text);
    // Resolves with `value` (or null for Result<void>) or rejects with the error text.
    void answer(Result<void> result);
    void answer(Result<nlohmann::json> result);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

enum class CommandMode {
    Sync,  // runs on the main thread and answers before dispatch returns
    Async, // runs as a task on the runtime and answers when it ends
};

using CommandHandler = std::function<void(CommandArgs const&, Responder)>;

class CommandTable {
public:
    explicit CommandTable(Runtime& runtime) : m_runtime(runtime) {}

    void add(std::string name, CommandMode mode, CommandHandler handler);

    // Looks the name up (exact match) and runs it. An unknown name is rejected
    // with an error naming the command.
    void dispatch(std::string const& name, nlohmann::json args, Responder responder);

private:
    struct Entry {
        CommandMode mode;
        CommandHandler handler;
    };

    Runtime& m_runtime;
    std::map<std::string, Entry, std::less<>> m_commands;
};

} // namespace tarnwell
