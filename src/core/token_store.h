// The token record's home: one Secret Service item (service
// "com.larkspindle.inbox", account "gmail_tokens") in the default collection.
// TokenStore is the interface the provider and the sign-in flow write
// through, so they can be exercised against an in-memory store as well.
#pragma once

#include "result.h"
#include "shared_refresh.h"
#include "token_record.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace tarnwell {

class TokenStore {
public:
    virtual ~TokenStore() = default;

    // "Not authenticated" when nothing is stored or the store cannot be read;
    // "Failed to parse tokens: ..." when the stored text is not a record.
    virtual Result<TokenData> load() = 0;
    // Replaces whatever was stored.
    virtual Result<void> save(TokenData const&) = 0;
    // Succeeds whether or not anything was stored.
    virtual Result<void> remove() = 0;

    // Sign-out that stays a sign-out: a refresh notes the generation before
    // it loads and stores its result only if no sign-out happened since.
    uint64_t sign_out_generation() const { return m_sign_out_generation.load(); }
    // Stores the record unless sign_out() ran after `generation` was read;
    // then nothing is written and the caller gets "Not authenticated".
    Result<void> save_unless_signed_out(TokenData const&, uint64_t generation);
    Result<void> sign_out();

    // The refresh every provider on this store shares.
    SharedRefresh& shared_refresh() { return m_refresh; }

private:
    SharedRefresh m_refresh;
    std::mutex m_write_mutex;
    std::atomic<uint64_t> m_sign_out_generation { 0 };
};

class SecretServiceTokenStore final : public TokenStore {
public:
    // The process-wide store on the user's session bus. One instance, so that
    // every caller shares its sign-out generation and its refreshes.
    static SecretServiceTokenStore& shared();

    // Every call to the keyring fails after `call_limit` with
    // "The keyring did not answer within N s".
    explicit SecretServiceTokenStore(std::chrono::milliseconds call_limit = std::chrono::seconds(10))
        : m_call_limit(call_limit)
    {
    }

    Result<TokenData> load() override;
    Result<void> save(TokenData const&) override;
    // Fails with "The keyring is locked; your sign-in was not removed" when
    // the record is still there afterwards.
    Result<void> remove() override;

private:
    Error timeout_error() const;

    std::chrono::milliseconds m_call_limit;
};

// The three operations on the shared Secret Service store.
Result<TokenData> load_tokens();
Result<void> save_tokens(TokenData const&);
Result<void> delete_tokens();

} // namespace tarnwell
