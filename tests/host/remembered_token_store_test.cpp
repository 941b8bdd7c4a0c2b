#include "remembered_token_store.h"

#include "memory_token_store.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace tarnwell {
namespace {

using testing_support::MemoryTokenStore;
using namespace std::chrono_literals;

TokenData record(std::string access)
{
    return TokenData { .access_token = std::move(access), .refresh_token = "refresh", .expires_at = 1 };
}

// A store whose removal fails, as a locked keyring's does.
class KeepingTokenStore final : public TokenStore {
public:
    Result<TokenData> load() override { return record; }
    Result<void> save(TokenData const& saved) override
    {
        record = saved;
        return {};
    }
    Result<void> remove() override { return make_error("The keyring is locked; your sign-in was not removed"); }
    TokenData record { "kept", "refresh", 1 };
};

TEST(RememberedTokenStore, AFailedRemovalKeepsTheRememberedRecord)
{
    KeepingTokenStore below;
    RememberedTokenStore store(below);
    store.start_reading();
    ASSERT_FALSE(store.load().is_error());
    auto signed_out = store.sign_out();
    ASSERT_TRUE(signed_out.is_error());
    EXPECT_EQ(signed_out.error().message, "The keyring is locked; your sign-in was not removed");
    EXPECT_EQ(store.load().value().access_token, "kept");
}

// A store whose one read waits until the test lets it go, then fails as given.
class HeldTokenStore final : public TokenStore {
public:
    explicit HeldTokenStore(std::string failure) : m_failure(std::move(failure)) { }
    Result<TokenData> load() override
    {
        m_released.wait();
        return make_error(m_failure);
    }
    Result<void> save(TokenData const&) override { return {}; }
    Result<void> remove() override { return {}; }
    void release() { m_release.set_value(); }

private:
    std::string m_failure;
    std::promise<void> m_release;
    std::shared_future<void> m_released { m_release.get_future().share() };
};

TEST(RememberedTokenStore, KnowsWhetherARecordIsStoredOnlyOnceTheReadEnded)
{
    MemoryTokenStore below;
    below.put(record("a1"));
    RememberedTokenStore present(below);
    EXPECT_EQ(present.has_record_if_known(), std::nullopt);
    present.start_reading();
    ASSERT_FALSE(present.load().is_error());
    EXPECT_EQ(present.has_record_if_known(), true);
    ASSERT_FALSE(present.sign_out().is_error());
    EXPECT_EQ(present.has_record_if_known(), false);
    ASSERT_FALSE(present.save(record("a2")).is_error());
    EXPECT_EQ(present.has_record_if_known(), true);

    for (auto [failure, known] : { std::pair<char const*, std::optional<bool>> { "Not authenticated", false },
             { "The keyring did not answer within 10 s", std::nullopt } }) {
        HeldTokenStore held(failure);
        RememberedTokenStore store(held);
        store.start_reading();
        EXPECT_EQ(store.has_record_if_known(), std::nullopt) << "while the read runs";
        held.release();
        EXPECT_TRUE(store.load().is_error());
        EXPECT_EQ(store.has_record_if_known(), known) << failure;
    }
}

// The start-up flag may wait a while for the first read: a read that ends
// meanwhile is known, one that goes on is still unknown after the wait.
TEST(RememberedTokenStore, KnowsOnceAReadEndsWithinTheWait)
{
    MemoryTokenStore below;
    below.put(record("a1"));
    RememberedTokenStore present(below);
    present.start_reading();
    EXPECT_EQ(present.has_record_if_known(60s), true);

    HeldTokenStore held("Not authenticated");
    RememberedTokenStore absent(held);
    absent.start_reading();
    EXPECT_EQ(absent.has_record_if_known(10ms), std::nullopt) << "the read still runs";
    std::thread releaser([&] {
        std::this_thread::sleep_for(50ms);
        held.release();
    });
    EXPECT_EQ(absent.has_record_if_known(60s), false);
    releaser.join();
    // A load during the wait is not held up by it, and the record read stays the one answer.
    HeldTokenStore slow("The keyring did not answer within 10 s");
    RememberedTokenStore unknown(slow);
    unknown.start_reading();
    auto waited = std::async(std::launch::async, [&] { return unknown.has_record_if_known(60s); });
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(unknown.save(record("a2")));
    EXPECT_EQ(unknown.load().value().access_token, "a2");
    slow.release();
    EXPECT_EQ(waited.get(), true);
}

TEST(RememberedTokenStore, ReadsTheStoreBelowOnceAndAnswersLaterLoadsFromMemory)
{
    MemoryTokenStore below;
    below.put(record("a1"));
    RememberedTokenStore store(below);
    store.start_reading();
    std::vector<std::thread> loads;
    for (int i = 0; i < 4; ++i)
        loads.emplace_back([&] { EXPECT_EQ(store.load().value().access_token, "a1"); });
    for (auto& load : loads)
        load.join();
    EXPECT_EQ(store.load().value().access_token, "a1");
    EXPECT_EQ(below.loads(), 1);
}

TEST(RememberedTokenStore, WritesGoThroughAndAreWhatLaterLoadsAnswer)
{
    MemoryTokenStore below;
    RememberedTokenStore store(below);
    store.start_reading();
    ASSERT_TRUE(store.save(record("a2")));
    EXPECT_EQ(store.load().value().access_token, "a2");
    EXPECT_NE(below.text()->find("a2"), std::string::npos);
    ASSERT_TRUE(store.sign_out());
    EXPECT_TRUE(store.load().is_error());
    EXPECT_FALSE(below.text().has_value());
}

TEST(RememberedTokenStore, AFailedReadIsNotRememberedSoTheNextLoadReadsAgain)
{
    MemoryTokenStore below;
    RememberedTokenStore store(below);
    store.start_reading();
    EXPECT_EQ(store.load().error().message, "Not authenticated");
    below.put(record("a3"));
    EXPECT_EQ(store.load().value().access_token, "a3");
    EXPECT_EQ(store.load().value().access_token, "a3");
    EXPECT_EQ(below.loads(), 2);
}

TEST(RememberedTokenStore, ARefusedWriteLeavesTheRememberedRecord)
{
    MemoryTokenStore below;
    below.put(record("a4"));
    RememberedTokenStore store(below);
    ASSERT_EQ(store.load().value().access_token, "a4");
    below.refuse_writes(true);
    EXPECT_TRUE(store.save(record("a5")).is_error());
    EXPECT_EQ(store.load().value().access_token, "a4");
}

} // namespace
} // namespace tarnwell
