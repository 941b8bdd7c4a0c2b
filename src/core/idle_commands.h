// The watcher's two commands: start_imap_idle starts one more watcher thread
// for an address, stop_imap_idle asks every watcher to end at its next check.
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
};

void register_idle_commands(CommandTable&, AppContext&);
void register_idle_commands(CommandTable&, AppContext&, IdleCommandOptions);

} // namespace tarnwell
