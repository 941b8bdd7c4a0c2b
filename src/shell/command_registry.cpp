#include "command_registry.h"

#include "account_commands.h"
#include "idle_commands.h"
#include "url_opener.h"

namespace tarnwell {

void register_desktop_account_commands(CommandTable& table, AppContext& context)
{
    register_account_commands(table, context,
        AccountServices {
            .store = SecretServiceTokenStore::shared(),
            .open_url = [](std::string const& url) { return open_url_with_default_handler(url); },
        });
}

// One line per host module; each registers the commands whose bodies it owns.
void register_all_commands(CommandTable& table, AppContext& context)
{
    register_shell_commands(table, context);
    register_desktop_account_commands(table, context);
    register_idle_commands(table, context);
}

} // namespace tarnwell
