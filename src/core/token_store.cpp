#include "token_store.h"

#include "call_deadline.h"
#include "glib_ptr.h"

#include <libsecret/secret.h>
#include <cstdio>
#include <memory>

namespace tarnwell {

namespace {

constexpr char const* service_name = "com.larkspindle.inbox";
constexpr char const* account_name = "gmail_tokens";

// Adopts a secret returned by libsecret; secret_password_free wipes it.
struct SecretPasswordFree {
    void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretText = std::unique_ptr<gchar, SecretPasswordFree>;

// The entry: the schema and the attribute pair that name exactly one item.
// Making it touches neither the bus nor the store.
struct Entry {
    SecretSchema const* schema;
    char const* service;
    char const* account;
};

SecretSchema const* token_schema()
{
    static SecretSchema const schema = {
        "com.larkspindle.inbox.Tokens",
        SECRET_SCHEMA_NONE,
        {
            { "service", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "account", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING },
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &schema;
}

Result<Entry> open_entry()
{
    return Entry { token_schema(), service_name, account_name };
}

} // namespace

Result<void> TokenStore::save_unless_signed_out(TokenData const& record, uint64_t generation)
{
    std::lock_guard lock(m_write_mutex);
    if (m_sign_out_generation.load() != generation)
        return make_error("Not authenticated");
    return save(record);
}

Result<void> TokenStore::sign_out()
{
    std::lock_guard lock(m_write_mutex);
    ++m_sign_out_generation;
    return remove();
}

SecretServiceTokenStore& SecretServiceTokenStore::shared()
{
    static SecretServiceTokenStore store;
    return store;
}

Error SecretServiceTokenStore::timeout_error() const
{
    auto limit = std::chrono::duration_cast<std::chrono::duration<double>>(m_call_limit).count();
    char text[64];
    std::snprintf(text, sizeof text, "The keyring did not answer within %g s", limit);
    return make_error(text);
}

Result<TokenData> SecretServiceTokenStore::load()
{
    auto entry = TRY(open_entry());
    CallDeadline deadline(m_call_limit);
    GErrorHolder error;
    SecretText secret(secret_password_lookup_sync(entry.schema, deadline.cancellable(), error.out(), "service",
        entry.service, "account", entry.account, nullptr));
    if (deadline.expired())
        return timeout_error();
    // No item, a locked or missing collection and no service on the bus all
    // mean the same thing to the caller.
    if (error || !secret)
        return make_error("Not authenticated");
    return read_token_record(secret.get());
}

Result<void> SecretServiceTokenStore::save(TokenData const& record)
{
    auto entry = TRY(open_entry());
    auto text = write_token_record(record);
    CallDeadline deadline(m_call_limit);
    GErrorHolder error;
    gboolean stored = secret_password_store_sync(entry.schema, SECRET_COLLECTION_DEFAULT, "Tarnwell sign-in tokens",
        text.c_str(), deadline.cancellable(), error.out(), "service", entry.service, "account", entry.account, nullptr);
    if (deadline.expired())
        return timeout_error();
    if (!stored || error)
        return make_error(error ? error.message() : "the secret store refused the write");
    return {};
}

Result<void> SecretServiceTokenStore::remove()
{
    auto entry = TRY(open_entry());
    {
        // Nothing stored, or a store that cannot be reached, still ends in
        // success: there is nothing left to sign out of.
        CallDeadline deadline(m_call_limit);
        GErrorHolder error;
        secret_password_clear_sync(entry.schema, deadline.cancellable(), error.out(), "service", entry.service,
            "account", entry.account, nullptr);
        if (deadline.expired())
            return timeout_error();
    }
    // Clearing skips items in a locked collection and says nothing about
    // them, so look whether the record is still there.
    CallDeadline deadline(m_call_limit);
    GErrorHolder error;
    GList* left = secret_password_search_sync(entry.schema, SECRET_SEARCH_ALL, deadline.cancellable(), error.out(),
        "service", entry.service, "account", entry.account, nullptr);
    bool still_stored = left != nullptr;
    g_list_free_full(left, g_object_unref);
    if (deadline.expired())
        return timeout_error();
    if (still_stored)
        return make_error("The keyring is locked; your sign-in was not removed");
    return {};
}

Result<TokenData> load_tokens() { return SecretServiceTokenStore::shared().load(); }
Result<void> save_tokens(TokenData const& record) { return SecretServiceTokenStore::shared().save(record); }
Result<void> delete_tokens() { return SecretServiceTokenStore::shared().remove(); }

} // namespace tarnwell
