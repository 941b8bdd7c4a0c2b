#include "idle_commands.h"

#include "token_provider.h"

#include <system_error>
#include <thread>

namespace tarnwell {

void register_idle_commands(CommandTable& table, AppContext& context)
{
    register_idle_commands(table, context, IdleCommandOptions {});
}

void register_idle_commands(CommandTable& table, AppContext& context, IdleCommandOptions options)
{
    if (!options.tokens)
        options.tokens = [](Settings const& settings) { return get_access_token(settings); };
    auto shared = std::make_shared<IdleCommandOptions const>(std::move(options));

    table.add("start_imap_idle", CommandMode::Async, [&context, shared](CommandArgs const& args, Responder responder) {
        auto email = args.require_string("start_imap_idle", "email");
        if (email.is_error())
            return responder.reject(email.release_error().message);
        // Withdraws any earlier stop request, also one a running watcher has
        // not seen yet.
        context.stop_flag.clear();
        shared->log("[imap-idle] spawning IDLE loop for " + email.value());

        // The thread owns copies of everything it uses except the event
        // sink, which lives as long as the process.
        auto loop = shared->loop;
        loop.host = context.settings.imap_host;
        loop.port = context.settings.imap_port;
        imap::TokenSource tokens = [settings = context.settings, source = shared->tokens] { return source(settings); };
        try {
            std::thread([&events = context.events, address = email.release_value(), flag = context.stop_flag,
                            tokens = std::move(tokens), loop = std::move(loop), log = shared->log] {
                imap::run_idle_loop(events, address, flag, tokens, loop, log);
            }).detach();
        } catch (std::system_error const& error) {
            shared->log(std::string("[imap-idle] could not start the watcher thread: ") + error.what());
            return responder.reject(std::string("Could not start the IMAP watcher: ") + error.what());
        }
        responder.resolve(nullptr);
    });

    table.add("stop_imap_idle", CommandMode::Sync, [&context, shared](CommandArgs const&, Responder responder) {
        context.stop_flag.set();
        shared->log("[imap-idle] stop requested");
        responder.resolve(nullptr);
    });
}

} // namespace tarnwell
