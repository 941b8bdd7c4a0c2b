#include "token_provider.h"

#include <chrono>
#include <limits>

namespace tarnwell {

uint64_t system_time_ms()
{
    auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

uint64_t expiry_from(uint64_t now_ms, uint64_t expires_in_seconds)
{
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    if (expires_in_seconds > (max - now_ms) / 1000)
        return max;
    return now_ms + expires_in_seconds * 1000;
}

TokenProvider::TokenProvider(Settings const& settings, TokenStore& store, WallClock clock, HttpLimits limits)
    : m_settings(settings)
    , m_store(store)
    , m_clock(std::move(clock))
    , m_limits(limits)
{
}

namespace {

bool is_fresh(TokenData const& record, uint64_t now)
{
    uint64_t limit = record.expires_at < token_expiry_margin_ms ? 0 : record.expires_at - token_expiry_margin_ms;
    return now <= limit;
}

} // namespace

Result<std::string> TokenProvider::get_access_token()
{
    auto record = TRY(m_store.load());
    if (is_fresh(record, m_clock()))
        return record.access_token;
    return shared_refresh(record.access_token);
}

Result<std::string> TokenProvider::force_refresh(std::optional<std::string> const& rejected_token)
{
    return shared_refresh(rejected_token);
}

Result<std::string> TokenProvider::shared_refresh(std::optional<std::string> const& superseded)
{
    return m_store.shared_refresh().run([&]() -> Result<std::string> {
        // Read again inside the shared refresh: the caller's copy may be
        // older than a refresh that ended just before this one began.
        auto generation = m_store.sign_out_generation();
        auto record = TRY(m_store.load());
        if (superseded && record.access_token != *superseded && is_fresh(record, m_clock()))
            return record.access_token;
        TRY(refresh_access_token(record, generation));
        return record.access_token;
    });
}

Result<void> TokenProvider::refresh_access_token(TokenData& record, uint64_t generation)
{
    if (!record.refresh_token)
        return make_error("No refresh token available");

    FormFields form {
        { "client_id", m_settings.client_id },
        { "client_secret", m_settings.client_secret },
        { "refresh_token", *record.refresh_token },
        { "grant_type", "refresh_token" },
    };
    auto response = TRY(post_form(m_settings.token_url(), form, m_limits).with_prefix("Refresh request failed: "));

    if (response.status < 200 || response.status > 299) {
        auto text = decode_utf8_lossy(response.body);
        if (text.find("invalid_grant") != std::string::npos)
            (void)m_store.remove();
        return make_error("Token refresh failed: " + text);
    }

    auto answer = TRY(read_google_token_response(response.body).with_prefix("Failed to parse refresh response: "));
    // The stored refresh token stays, even when the answer carries another.
    record.access_token = std::move(answer.access_token);
    record.expires_at = expiry_from(m_clock(), answer.expires_in);
    return m_store.save_unless_signed_out(record, generation);
}

bool TokenProvider::is_authenticated()
{
    return !get_access_token().is_error();
}

Result<void> TokenProvider::logout()
{
    return m_store.sign_out();
}

Result<std::string> get_access_token(Settings const& settings)
{
    return TokenProvider(settings, SecretServiceTokenStore::shared()).get_access_token();
}

Result<std::string> force_refresh_access_token(Settings const& settings, std::string const& rejected_token)
{
    return TokenProvider(settings, SecretServiceTokenStore::shared()).force_refresh(rejected_token);
}

} // namespace tarnwell
