// Registers every program command into the table. Each module of the host
// provides one register_*_commands function; register_all_commands calls them.
#pragma once

#include "app_context.h"
#include "commands.h"
#include "web_view.h"

#include <optional>

namespace tarnwell {

void register_all_commands(CommandTable&, AppContext&, Automation);

// The account commands with the Secret Service store and the desktop's URL
// opener, as the program runs them.
void register_desktop_account_commands(CommandTable&, AppContext&);

// Starts the host's fetch of the Inbox's first page (take_first_inbox), once;
// called when this process turns out to be the one that shows the window.
void start_first_inbox_fetch();

// Whether tokens are stored, when the store's first read has ended, waiting
// a moment for it (see RememberedTokenStore::has_record_if_known).
std::optional<bool> desktop_has_tokens_if_known();

// The IMAP watcher's commands, taking tokens from the same record.
void register_desktop_idle_commands(CommandTable&, AppContext&);

// Hands a report of the desktop's network monitor to the IMAP watcher.
void report_network_to_watcher(bool available);

// The attachment commands with the native save dialog and the desktop's
// default applications.
void register_desktop_attachment_commands(CommandTable&, AppContext&, Automation);

} // namespace tarnwell
