// The watcher's two commands: start_imap_idle starts a watcher thread for an
// address in place of any running one, stop_imap_idle ends the running one
// at once (its connection is shut down).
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

void register_idle_commands(CommandTable&, AppContext&);
void register_idle_commands(CommandTable&, AppContext&, IdleCommandOptions);

} // namespace tarnwell
