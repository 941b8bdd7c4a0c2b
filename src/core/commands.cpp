#include "commands.h"

#include "runtime.h"

#include <atomic>
#include <exception>

namespace tarnwell {

namespace {

Error argument_error(std::string_view command, std::string_view key, std::string_view problem)
{
    return make_error("invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: "
        + std::string(problem));
}

} // namespace

Result<std::string> CommandArgs::require_string(std::string_view command, std::string_view key) const
{
    auto value = TRY(optional_string(command, key));
    if (!value)
        return argument_error(command, key, "missing required key");
    return std::move(*value);
}

Result<std::optional<std::string>> CommandArgs::optional_string(std::string_view command, std::string_view key) const
{
    // An omitted or non-object argument value counts as an empty object.
    if (!m_object.is_object())
        return std::optional<std::string> {};
    auto it = m_object.find(key);
    if (it == m_object.end())
        return std::optional<std::string> {};
    if (!it->is_string())
        return argument_error(command, key, std::string("expected a string, got ") + it->type_name());
    return std::optional<std::string> { it->get<std::string>() };
}

Result<std::optional<bool>> CommandArgs::optional_bool(std::string_view command, std::string_view key) const
{
    if (!m_object.is_object())
        return std::optional<bool> {};
    auto it = m_object.find(key);
    if (it == m_object.end())
        return std::optional<bool> {};
    if (!it->is_boolean())
        return argument_error(command, key, std::string("expected a boolean, got ") + it->type_name());
    return std::optional<bool> { it->get<bool>() };
}

struct Responder::State {
    explicit State(Sink sink) : sink(std::move(sink)) {}

    // A command that drops its responder without answering would leave the
    // page's promise pending forever; answer for it.
    ~State()
    {
        if (!answered.load())
            send(false, "command ended without an answer");
    }

    void send(bool ok, nlohmann::json value)
    {
        if (answered.exchange(true))
            return;
        if (sink)
            sink(ok, std::move(value));
    }

    Sink sink;
    std::atomic<bool> answered { false };
};

Responder::Responder(Sink sink) : m_state(std::make_shared<State>(std::move(sink))) {}

void Responder::resolve(nlohmann::json value) { m_state->send(true, std::move(value)); }

void Responder::reject(std::string error_text) { m_state->send(false, std::move(error_text)); }

void Responder::answer(Result<void> result)
{
    if (result.is_error())
        reject(result.release_error().message);
    else
        resolve(nullptr);
}

void Responder::answer(Result<nlohmann::json> result)
{
    if (result.is_error())
        reject(result.release_error().message);
    else
        resolve(result.release_value());
}

void CommandTable::add(std::string name, CommandMode mode, CommandHandler handler)
{
    m_commands.insert_or_assign(std::move(name), Entry { mode, std::move(handler) });
}

void CommandTable::dispatch(std::string const& name, nlohmann::json args, Responder responder)
{
    auto it = m_commands.find(name);
    if (it == m_commands.end()) {
        responder.reject("unknown command `" + name + "`");
        return;
    }

    // No exception may cross the command boundary (a JSON accessor in a body
    // can still throw); it becomes the call's error.
    auto run = [name, handler = it->second.handler, args = CommandArgs(std::move(args)), responder]() mutable {
        try {
            handler(args, responder);
        } catch (std::exception const& error) {
            responder.reject("command `" + name + "` failed: " + error.what());
        } catch (...) {
            responder.reject("command `" + name + "` failed");
        }
    };

    if (it->second.mode == CommandMode::Sync)
        run();
    else
        m_runtime.spawn(std::move(run));
}

} // namespace tarnwell
