// Hands out access tokens that stay valid for at least another minute,
// refreshing them at the token endpoint when needed; also answers whether the
// user is signed in and signs out. Every call starts from the stored record.
#pragma once

#include "http_client.h"
#include "result.h"
#include "settings.h"
#include "token_store.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tarnwell {

// Wall clock in milliseconds since 1970-01-01 00:00 UTC.
using WallClock = std::function<uint64_t()>;
uint64_t system_time_ms();

// A stored access token counts as fresh while now <= expires_at - margin.
inline constexpr uint64_t token_expiry_margin_ms = 60'000;

// now + expires_in seconds, saturating instead of wrapping.
uint64_t expiry_from(uint64_t now_ms, uint64_t expires_in_seconds);

class TokenProvider {
public:
    TokenProvider(Settings const& settings, TokenStore& store, WallClock clock = system_time_ms, HttpLimits limits = {});

    Result<std::string> get_access_token();
    // Refreshes even when the stored token still looks fresh: the server
    // refused it. When another caller has meanwhile replaced `rejected_token`
    // by a fresh one, that one is answered and nothing is sent.
    Result<std::string> force_refresh(std::optional<std::string> const& rejected_token);
    // Trades the record's refresh token for a new access token, updates the
    // record in place and stores it. `generation` is the store's sign-out
    // generation read before the record was loaded.
    Result<void> refresh_access_token(TokenData& record, uint64_t generation);
    bool is_authenticated();
    Result<void> logout();
    std::string const& client_id() const { return m_settings.client_id; }

private:
    // Concurrent callers share one request and its answer. A refresh is
    // skipped when the stored token is fresh and no longer `superseded`.
    Result<std::string> shared_refresh(std::optional<std::string> const& superseded);

    Settings const& m_settings;
    TokenStore& m_store;
    WallClock m_clock;
    HttpLimits m_limits;
};

// For any thread, the IMAP watcher's included: the shared Secret Service
// store and the system clock.
Result<std::string> get_access_token(Settings const&);
Result<std::string> force_refresh_access_token(Settings const&, std::string const& rejected_token);

} // namespace tarnwell
