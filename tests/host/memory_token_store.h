// An in-memory TokenStore for tests: the same contract as the Secret Service
// store, with counters to show how often it was read and written.
#pragma once

#include "token_store.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <string>

namespace tarnwell::testing_support {

class MemoryTokenStore final : public TokenStore {
public:
    Result<TokenData> load() override
    {
        ++m_loads;
        std::lock_guard lock(m_mutex);
        if (!m_text)
            return make_error("Not authenticated");
        return read_token_record(*m_text);
    }

    Result<void> save(TokenData const& record) override
    {
        ++m_saves;
        std::lock_guard lock(m_mutex);
        if (m_refuse_writes)
            return make_error("the store refused the write");
        m_text = write_token_record(record);
        return {};
    }

    Result<void> remove() override
    {
        std::lock_guard lock(m_mutex);
        m_text.reset();
        return {};
    }

    void put_text(std::string text)
    {
        std::lock_guard lock(m_mutex);
        m_text = std::move(text);
    }
    void put(TokenData const& record) { put_text(write_token_record(record)); }
    std::optional<std::string> text() const
    {
        std::lock_guard lock(m_mutex);
        return m_text;
    }
    void refuse_writes(bool refuse) { m_refuse_writes = refuse; }
    int loads() const { return m_loads; }
    int saves() const { return m_saves; }

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_text;
    std::atomic<bool> m_refuse_writes { false };
    std::atomic<int> m_loads { 0 };
    std::atomic<int> m_saves { 0 };
};

} // namespace tarnwell::testing_support
