#include "remembered_token_store.h"

namespace tarnwell {

namespace {

// The store's answer when nothing is stored.
constexpr char const* k_absent = "Not authenticated";

} // namespace

void RememberedTokenStore::start_reading()
{
    std::lock_guard lock(m_mutex);
    if (m_first_read.valid() || m_record)
        return;
    m_first_read = std::async(std::launch::async, [this] { return m_below.load(); }).share();
}

Result<TokenData> RememberedTokenStore::load()
{
    std::shared_future<Result<TokenData>> first_read;
    {
        std::lock_guard lock(m_mutex);
        if (m_record)
            return *m_record;
        // Loads during the first read all wait for it rather than read again.
        first_read = m_first_read;
    }
    auto record = first_read.valid() ? first_read.get() : m_below.load();
    std::lock_guard lock(m_mutex);
    m_first_read = {};
    // A write that happened meanwhile is newer than what was read.
    if (m_record)
        return *m_record;
    if (!record.is_error())
        m_record = record.value();
    else if (record.error().message == k_absent)
        m_known = false;
    return record;
}

Result<void> RememberedTokenStore::save(TokenData const& record)
{
    std::lock_guard lock(m_mutex);
    TRY(m_below.save(record));
    m_record = record;
    m_first_read = {};
    return {};
}

Result<void> RememberedTokenStore::remove()
{
    std::lock_guard lock(m_mutex);
    // A keyring that kept the record (locked, not answering) keeps it here
    // too, so memory and keyring never disagree about the sign-in.
    TRY(m_below.remove());
    m_record.reset();
    m_known = false;
    m_first_read = {};
    return {};
}

std::optional<bool> RememberedTokenStore::has_record_if_known(std::chrono::milliseconds wait)
{
    if (wait.count() > 0) {
        std::shared_future<Result<TokenData>> first_read;
        {
            std::lock_guard lock(m_mutex);
            first_read = m_first_read;
        }
        // Without the lock, so loads and writes are not held up meanwhile.
        if (first_read.valid())
            (void)first_read.wait_for(wait);
    }
    std::lock_guard lock(m_mutex);
    if (m_record)
        return true;
    if (m_first_read.valid() && m_first_read.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        auto const& read = m_first_read.get();
        if (!read.is_error())
            return true;
        if (read.error().message == k_absent)
            return false;
        return std::nullopt;
    }
    return m_known;
}

} // namespace tarnwell
