#include "idle_commands.h"

#include "desktop_tcp.h"
#include "imap_client.h"
#include "token_provider.h"

#include <mutex>

#include <system_error>
#include <thread>

namespace tarnwell {

namespace {

struct RunningWatcher {
    std::mutex mutex;
    IdleStopFlag flag;
    // The desktop's last network report, for watchers started after it.
    bool network_available { true };
};

} // namespace

WatcherNetworkReport register_idle_commands(CommandTable& table, AppContext& context)
{
    return register_idle_commands(table, context, IdleCommandOptions {});
}

WatcherNetworkReport register_idle_commands(CommandTable& table, AppContext& context, IdleCommandOptions options)
{
    if (!options.tokens)
        options.tokens = [](Settings const& settings) { return get_access_token(settings); };
    if (!options.force_refresh)
        options.force_refresh = [](Settings const& settings, std::string const& rejected) {
            return force_refresh_access_token(settings, rejected);
        };
    auto shared = std::make_shared<IdleCommandOptions const>(std::move(options));
    // The running watcher's own stop flag; a new one per watcher.
    auto running = std::make_shared<RunningWatcher>();

    table.add("start_imap_idle", CommandMode::Async,
        [&context, shared, running](CommandArgs const& args, Responder responder) {
            auto email = args.require_string("start_imap_idle", "email");
            if (email.is_error())
                return responder.reject(email.release_error().message);
            shared->log("[imap-idle] spawning IDLE loop for " + imap::printable(email.value()));

            // The thread owns copies of everything it uses except the event
            // sink, which lives as long as the process.
            auto loop = shared->loop;
            loop.host = context.settings.imap_host;
            loop.port = context.settings.imap_port;
            if (!loop.open_tcp)
                loop.open_tcp = [](std::string const& host, uint16_t port, std::chrono::milliseconds timeout) {
                    return open_tcp_as_the_desktop_routes(host, port, timeout);
                };
            loop.force_refresh = [settings = context.settings, refresh = shared->force_refresh](
                                     std::string const& rejected) { return refresh(settings, rejected); };
            imap::TokenSource tokens = [settings = context.settings, source = shared->tokens] { return source(settings); };
            IdleStopFlag flag;
            try {
                // Replaces a running watcher, for this address or another.
                std::lock_guard lock(running->mutex);
                running->flag.set();
                if (!running->network_available)
                    flag.network_changed(false);
                std::thread([&events = context.events, address = email.release_value(), flag, tokens = std::move(tokens),
                                loop = std::move(loop), log = shared->log] {
                    imap::run_idle_loop(events, address, flag, tokens, loop, log);
                }).detach();
                running->flag = flag;
            } catch (std::system_error const& error) {
                shared->log(std::string("[imap-idle] could not start the watcher thread: ") + error.what());
                return responder.reject(std::string("Could not start the IMAP watcher: ") + error.what());
            }
            responder.resolve(nullptr);
        });

    table.add("stop_imap_idle", CommandMode::Sync, [shared, running](CommandArgs const&, Responder responder) {
        // Logged first: the watcher's own exit line may follow at once.
        shared->log("[imap-idle] stop requested");
        {
            std::lock_guard lock(running->mutex);
            running->flag.set();
        }
        responder.resolve(nullptr);
    });

    return [running](bool available) {
        std::lock_guard lock(running->mutex);
        running->network_available = available;
        running->flag.network_changed(available);
    };
}

} // namespace tarnwell
