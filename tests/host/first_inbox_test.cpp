// The host's fetch of the Inbox's first page: the requests it makes (against
// the fake Google), the ids it reads, and the once-only hand-over.
#include "fake_google.h"
#include "first_inbox.h"
#include "first_inbox_commands.h"
#include "memory_token_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using namespace tarnwell;
using namespace tarnwell::testing_support;
using nlohmann::json;

namespace {

std::unique_ptr<FakeGoogle> start_fake()
{
    auto started = FakeGoogle::start({ .imap = false });
    if (started.is_error())
        ADD_FAILURE() << started.error().message;
    return started.is_error() ? nullptr : started.release_value();
}

} // namespace

TEST(FirstInbox, FetchesTheListAndItsBatchesOfFiftyFromTheGmailBaseWithTheTokenInTheHeader)
{
    auto fake = start_fake();
    ASSERT_TRUE(fake);
    for (int i = 0; i < 55; ++i)
        ASSERT_FALSE(fake->deliver({ { "from", "Ada <ada@example.org>" }, { "subject", "Mail " + std::to_string(i) } }).is_error());
    auto token = fake->issue_tokens().value().at("access_token").get<std::string>();

    auto fetched = fetch_first_inbox(fake->gmail_base(), token);
    ASSERT_FALSE(fetched.is_error()) << fetched.error().message;
    auto const& inbox = fetched.value();
    EXPECT_EQ(inbox.list_path, "/gmail/v1/users/me/threads?maxResults=60&labelIds=INBOX");
    EXPECT_EQ(inbox.list.status, 200);
    EXPECT_NE(inbox.list.content_type.find("application/json"), std::string::npos);
    auto ids = listed_thread_ids(inbox.list.body).value();
    ASSERT_EQ(ids.size(), 55u);
    ASSERT_EQ(inbox.batches.size(), 2u);
    EXPECT_EQ(inbox.batches[0].paths.size(), 50u);
    EXPECT_EQ(inbox.batches[1].paths.size(), 5u);
    EXPECT_EQ(inbox.batches[0].paths[0], thread_metadata_path(ids[0]));
    EXPECT_EQ(inbox.batches[1].paths[4], "/gmail/v1/users/me/threads/" + ids[54] + "?format=metadata&metadataHeaders=From&metadataHeaders=Subject");
    for (auto const& batch : inbox.batches) {
        EXPECT_EQ(batch.answer.status, 200);
        EXPECT_NE(batch.answer.content_type.find("multipart/mixed"), std::string::npos);
        EXPECT_NE(batch.answer.body.find("HTTP/1.1 200"), std::string::npos);
    }

    auto log = fake->requests().value();
    std::vector<std::string> endpoints;
    for (auto const& entry : log) {
        if (entry.contains("batch"))
            continue; // the parts of a batch
        endpoints.push_back(entry.at("endpoint").get<std::string>());
        EXPECT_EQ(entry.at("headers").at("authorization"), "Bearer " + token);
        EXPECT_EQ(entry.at("query").get<std::string>().find(token), std::string::npos);
    }
    EXPECT_EQ(endpoints, (std::vector<std::string> { "gmail.threads.list", "batch", "batch" }));

    auto json = first_inbox_json(inbox);
    EXPECT_EQ(json.at("listPath"), inbox.list_path);
    EXPECT_EQ(json.at("batches").size(), 2u);
    EXPECT_EQ(json.at("batches")[1].at("paths").size(), 5u);
    EXPECT_EQ(json.at("list").at("status"), 200);
}

TEST(FirstInbox, AnEmptyInboxIsTheListAloneAndARefusedTokenIsAnError)
{
    auto fake = start_fake();
    ASSERT_TRUE(fake);
    auto token = fake->issue_tokens().value().at("access_token").get<std::string>();
    auto empty = fetch_first_inbox(fake->gmail_base(), token);
    ASSERT_FALSE(empty.is_error()) << empty.error().message;
    EXPECT_TRUE(empty.value().batches.empty());

    auto refused = fetch_first_inbox(fake->gmail_base(), "not-a-token");
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().message, "the thread list: the service answered 401");
    EXPECT_EQ(refused.error().message.find("not-a-token"), std::string::npos);

    ASSERT_FALSE(fake->deliver({ { "from", "Ada <ada@example.org>" }, { "subject", "Hi" } }).is_error());
    ASSERT_FALSE(fake->add_fault({ { "endpoint", "batch" }, { "kind", "status" }, { "status", 503 } }).is_error());
    auto failed = fetch_first_inbox(fake->gmail_base(), token);
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message, "the thread metadata: the service answered 503");
}

TEST(FirstInbox, NoAnswerFromTheServiceIsAnError)
{
    // A port nothing listens on.
    auto failed = fetch_first_inbox("http://127.0.0.1:9", "token", { .connect = std::chrono::seconds(2), .total = std::chrono::seconds(2) });
    ASSERT_TRUE(failed.is_error());
    EXPECT_EQ(failed.error().message.rfind("the thread list: ", 0), 0u);
}

TEST(FirstInbox, ListedIdsAreReadInOrderOnceEachAndOnlyWhenPlain)
{
    struct Case {
        char const* body;
        std::vector<std::string> ids;
        bool error;
    };
    std::vector<Case> cases {
        { R"({"threads":[{"id":"a1"},{"id":"b2"},{"id":"a1"}]})", { "a1", "b2" }, false },
        { R"({"resultSizeEstimate":0})", {}, false },
        { R"({"threads":[{"id":"Ab-_9"}]})", { "Ab-_9" }, false },
        { R"({"threads":[{"id":"a/../labels"}]})", {}, true },
        { R"({"threads":[{"id":"a?format=full"}]})", {}, true },
        { R"({"threads":[{"id":""}]})", {}, true },
        { R"({"threads":[{"id":7}]})", {}, true },
        { R"({"threads":[{}]})", {}, true },
        { R"({"threads":{"id":"a"}})", {}, true },
        { R"([1,2])", {}, true },
        { "not json", {}, true },
    };
    for (auto const& c : cases) {
        auto ids = listed_thread_ids(c.body);
        EXPECT_EQ(ids.is_error(), c.error) << c.body;
        if (!ids.is_error())
            EXPECT_EQ(ids.value(), c.ids) << c.body;
    }
}

TEST(FirstInbox, TheBatchBodyIsThePagesForm)
{
    EXPECT_EQ(batch_request_body("b", { "/p/1", "/p/2" }),
        "--b\r\nContent-Type: application/http\r\nContent-ID: <item0>\r\n\r\nGET /p/1\r\n\r\n"
        "--b\r\nContent-Type: application/http\r\nContent-ID: <item1>\r\n\r\nGET /p/2\r\n\r\n--b--");
}

TEST(FirstInboxPrefetch, HandsTheFetchedPageOverOnceAndNothingAfterASignOut)
{
    Runtime runtime;
    MemoryTokenStore store;
    auto page = [] {
        return Result<FirstInbox>(FirstInbox { .list_path = "/list", .list = { 200, "application/json", "{}" }, .batches = {} });
    };

    FirstInboxPrefetch never_started;
    EXPECT_EQ(never_started.take().error().message, "the first page was not fetched");

    FirstInboxPrefetch once;
    once.start(runtime, store, page);
    auto first = once.take();
    ASSERT_FALSE(first.is_error()) << first.error().message;
    EXPECT_EQ(first.value().at("listPath"), "/list");
    EXPECT_EQ(once.take().error().message, "the first page was taken already");

    FirstInboxPrefetch signed_out;
    signed_out.start(runtime, store, page);
    ASSERT_FALSE(store.sign_out().is_error());
    EXPECT_EQ(signed_out.take().error().message, "signed out since the first page was fetched");

    FirstInboxPrefetch failed;
    failed.start(runtime, store, [] { return Result<FirstInbox>(make_error("Not authenticated")); });
    EXPECT_EQ(failed.take().error().message, "Not authenticated");
    EXPECT_EQ(failed.take().error().message, "the first page was taken already");
}

TEST(FirstInboxPrefetch, OnlyTheFirstStartFetches)
{
    Runtime runtime;
    MemoryTokenStore store;
    std::atomic<int> fetches { 0 };
    auto page = [&fetches] {
        ++fetches;
        return Result<FirstInbox>(FirstInbox { .list_path = "/list" });
    };
    FirstInboxPrefetch prefetch;
    prefetch.start(runtime, store, page);
    prefetch.start(runtime, store, page);
    ASSERT_FALSE(prefetch.take().is_error());
    EXPECT_EQ(fetches.load(), 1);
}

TEST(FirstInboxPrefetch, ATakeWaitsForTheFetchUnderWay)
{
    Runtime runtime;
    MemoryTokenStore store;
    std::promise<void> release;
    auto released = release.get_future().share();
    FirstInboxPrefetch prefetch;
    prefetch.start(runtime, store, [released] {
        released.wait();
        return Result<FirstInbox>(FirstInbox { .list_path = "/list" });
    });
    auto taken = std::async(std::launch::async, [&] { return prefetch.take(); });
    EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    release.set_value();
    auto value = taken.get();
    ASSERT_FALSE(value.is_error()) << value.error().message;
    EXPECT_EQ(value.value().at("listPath"), "/list");
}
