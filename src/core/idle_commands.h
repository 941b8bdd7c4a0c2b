// The watcher's two commands: start_imap_idle starts a watcher thread for an
// address in place of any running one, stop_imap_idle ends the running one
// at once (its connection is shut down). The desktop's network reports reach
// the running watcher through what registering returns.
#pragma once

#include "app_context.h"
#include "commands.h"
#include "watcher.h"

#include <functional>

namespace tarnwell {

struct IdleCommandOptions {
    // Server, renewal interval and pauses; host and port come from the settings.
    imap::IdleLoopOptions loop;
    // Where the "[imap-idle] " lines go.
    imap::LogSink log = imap::log_to_stderr;
    // The watcher's token operation; the access-token provider by default.
    std::function<Result<std::string>(Settings const&)> tokens;
    // Its forced refresh of a refused token; the provider's by default.
    std::function<Result<std::string>(Settings const&, std::string const& rejected)> force_refresh;
};

// Takes one report of the desktop's network monitor: the running watcher
// reconnects on the network as it is now, and a watcher started later begins
// with what the last report said. Any thread.
using WatcherNetworkReport = std::function<void(bool available)>;

WatcherNetworkReport register_idle_commands(CommandTable&, AppContext&);
WatcherNetworkReport register_idle_commands(CommandTable&, AppContext&, IdleCommandOptions);

} // namespace tarnwell
