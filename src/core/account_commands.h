// The account commands of the bridge: is_authenticated, get_access_token,
// refresh_access_token, logout, get_client_id, start_auth_flow, exchange_code.
#pragma once

#include "app_context.h"
#include "auth_flow.h"
#include "commands.h"
#include "token_store.h"

#include <memory>

namespace tarnwell {

// What the commands work with; the shell uses the shared Secret Service
// store and the desktop's URL opener, tests put in their own.
struct AccountServices {
    TokenStore& store;
    UrlOpener open_url;
    WallClock clock = system_time_ms;
    HttpLimits http {};
    CallbackLimits callback {};
    // Shared by every copy, so a new sign-in ends the one before it.
    std::shared_ptr<SignInFlows> flows = std::make_shared<SignInFlows>();
};

void register_account_commands(CommandTable&, AppContext&, AccountServices);

} // namespace tarnwell
