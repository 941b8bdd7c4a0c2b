#include "account_commands.h"

namespace tarnwell {

void register_account_commands(CommandTable& table, AppContext& context, AccountServices services)
{
    // The context and the store outlive the table; the handlers keep a copy
    // of the rest.
    auto provider = [&context, services] {
        return TokenProvider(context.settings, services.store, services.clock, services.http);
    };

    table.add("is_authenticated", CommandMode::Async,
        [provider](CommandArgs const&, Responder responder) { responder.resolve(provider().is_authenticated()); });

    table.add("get_access_token", CommandMode::Async, [provider](CommandArgs const&, Responder responder) {
        auto token = provider().get_access_token();
        if (token.is_error())
            responder.reject(token.release_error().message);
        else
            responder.resolve(token.release_value());
    });

    // The page's answer to a 401: a new token even though the stored one
    // still looks fresh. `rejectedToken` (optional) is the token the server
    // refused, so many refused calls at once cost one refresh.
    table.add("refresh_access_token", CommandMode::Async, [provider](CommandArgs const& args, Responder responder) {
        auto rejected = args.optional_string("refresh_access_token", "rejectedToken");
        if (rejected.is_error())
            return responder.reject(rejected.release_error().message);
        auto token = provider().force_refresh(rejected.value());
        if (token.is_error())
            responder.reject(token.release_error().message);
        else
            responder.resolve(token.release_value());
    });

    // Off the main thread: the keyring may take up to its call limit.
    table.add("logout", CommandMode::Async,
        [provider](CommandArgs const&, Responder responder) { responder.answer(provider().logout()); });

    table.add("get_client_id", CommandMode::Sync,
        [&context](CommandArgs const&, Responder responder) { responder.resolve(context.settings.client_id); });

    table.add("start_auth_flow", CommandMode::Async, [&context, services](CommandArgs const& args, Responder responder) {
        auto run = [&]() -> Result<void> {
            auto verifier = TRY(args.require_string("start_auth_flow", "codeVerifier"));
            auto challenge = TRY(args.require_string("start_auth_flow", "codeChallenge"));
            AuthFlowContext flow {
                .flows = *services.flows,
                .events = context.events,
                .settings = context.settings,
                .store = services.store,
                .open_url = services.open_url,
                .clock = services.clock,
                .http = services.http,
                .callback = services.callback,
            };
            return start_auth_flow(flow, verifier, challenge);
        };
        responder.answer(run());
    });

    table.add("exchange_code", CommandMode::Async, [&context, services](CommandArgs const& args, Responder responder) {
        auto run = [&]() -> Result<void> {
            auto code = TRY(args.require_string("exchange_code", "code"));
            auto verifier = TRY(args.require_string("exchange_code", "codeVerifier"));
            auto redirect_uri = TRY(args.require_string("exchange_code", "redirectUri"));
            return do_exchange(context.settings, services.store, services.clock, services.http, code, verifier,
                redirect_uri);
        };
        responder.answer(run());
    });
}

} // namespace tarnwell
