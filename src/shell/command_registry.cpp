#include "command_registry.h"

#include "account_commands.h"
#include "attachment_commands.h"
#include "first_inbox_commands.h"
#include "idle_commands.h"
#include "remembered_token_store.h"
#include "save_dialog.h"
#include "token_provider.h"
#include "url_opener.h"

#include <glib.h>

namespace tarnwell {

namespace {

// The one record every token user of the program goes through, so the page
// and the IMAP watcher share what is remembered and every refresh.
RememberedTokenStore& desktop_token_store()
{
    static RememberedTokenStore store(SecretServiceTokenStore::shared());
    return store;
}

std::function<void()>& first_inbox_start()
{
    static std::function<void()> start;
    return start;
}

} // namespace

void start_first_inbox_fetch()
{
    if (first_inbox_start())
        first_inbox_start()();
}

void register_desktop_account_commands(CommandTable& table, AppContext& context)
{
    // Registered as the process starts: the secret store is read meanwhile,
    // so the page's first questions are answered from memory.
    auto& store = desktop_token_store();
    store.start_reading();
    register_account_commands(table, context,
        AccountServices {
            .store = store,
            .open_url = [](std::string const& url) { return open_url_with_default_handler(url); },
        });
    // The Inbox's first page, fetched while the web view starts (see start_first_inbox_fetch).
    first_inbox_start() = register_first_inbox_commands(table, context,
        FirstInboxServices {
            .store = store,
            .access_token = [&store, &settings = context.settings] { return TokenProvider(settings, store).get_access_token(); },
        });
}

// The first read of the secret store, started with the process, ends about
// when the view is made: tens of milliseconds after the start, later on a busy
// machine. Waiting a little for it lets the first frame be the right screen
// (the stored Inbox drawn at once, or the sign-in screen) rather than one that
// waits for the page to ask; a keyring that does not answer holds the window
// back no longer than this.
constexpr auto k_sign_in_known_within = std::chrono::milliseconds(1000);

std::optional<bool> desktop_has_tokens_if_known()
{
    return desktop_token_store().has_record_if_known(k_sign_in_known_within);
}

namespace {

WatcherNetworkReport& watcher_network_report()
{
    static WatcherNetworkReport report;
    return report;
}

} // namespace

void report_network_to_watcher(bool available)
{
    if (watcher_network_report())
        watcher_network_report()(available);
}

void register_desktop_idle_commands(CommandTable& table, AppContext& context)
{
    auto& store = desktop_token_store();
    watcher_network_report() = register_idle_commands(table, context,
        IdleCommandOptions {
            .tokens = [&store](Settings const& settings) { return TokenProvider(settings, store).get_access_token(); },
            .force_refresh =
                [&store](Settings const& settings, std::string const& rejected) {
                    return TokenProvider(settings, store).force_refresh(rejected);
                },
        });
}

void register_desktop_attachment_commands(CommandTable& table, AppContext& context, Automation automation)
{
    register_attachment_commands(table, context,
        AttachmentServices {
            .choose_save_path =
                [automation, save_dir = context.settings.automation_save_dir](std::string const& name, SavePathAnswer answer) {
                    choose_save_path_with_dialog(name, std::move(answer), automation, save_dir);
                },
            .open_file = open_file_with_default_application,
            .cache_dir = g_get_user_cache_dir(),
        });
}

// One line per host module; each registers the commands whose bodies it owns.
void register_all_commands(CommandTable& table, AppContext& context, Automation automation)
{
    register_shell_commands(table, context);
    register_desktop_account_commands(table, context);
    register_desktop_idle_commands(table, context);
    register_desktop_attachment_commands(table, context, automation);
}

} // namespace tarnwell
