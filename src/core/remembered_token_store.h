// The token record kept in memory. The store below is read once, on a thread
// started with the process, so that whether the user is signed in and the
// first access token are answered without waiting for the secret store; every
// write goes through to the store below and is remembered.
//
// The record is this process's: a sign-out or a new sign-in made by another
// Tarnwell process is seen at the next start, or when a refresh finds the
// refresh token revoked.
#pragma once

#include "token_store.h"

#include <chrono>
#include <future>
#include <mutex>
#include <optional>

namespace tarnwell {

class RememberedTokenStore final : public TokenStore {
public:
    explicit RememberedTokenStore(TokenStore& below) : m_below(below) { }

    // Starts the one read of the store below. Loads made before it ends wait for it.
    void start_reading();

    // The remembered record; a failed read is not remembered, so the next load reads again.
    Result<TokenData> load() override;
    Result<void> save(TokenData const&) override;
    Result<void> remove() override;

    // Whether a record is stored, as far as known after waiting at most
    // `wait` for the first read to end: empty while it still runs, and after
    // a read that failed for another reason than an absent record (a keyring
    // that did not answer).
    std::optional<bool> has_record_if_known(std::chrono::milliseconds wait = std::chrono::milliseconds(0));

private:
    TokenStore& m_below;
    std::mutex m_mutex;
    std::shared_future<Result<TokenData>> m_first_read;
    std::optional<TokenData> m_record;
    std::optional<bool> m_known;
};

} // namespace tarnwell
