// The bridge core: lookup, argument extraction, answering once, and the
// order in which asynchronous commands answer.
#include "commands.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace tarnwell;
using nlohmann::json;

namespace {

struct Answer {
    bool ok;
    json value;
};

// Collects the answers of calls, in the order they arrive.
class Answers {
public:
    Responder responder_for(std::string tag)
    {
        return Responder([this, tag](bool ok, json value) {
            std::lock_guard lock(m_mutex);
            m_order.push_back(tag);
            m_answers.push_back({ ok, std::move(value) });
            m_changed.notify_all();
        });
    }

    // Waits (bounded) until `count` answers have arrived.
    bool wait_for(size_t count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_answers.size() >= count; });
    }

    std::vector<std::string> order()
    {
        std::lock_guard lock(m_mutex);
        return m_order;
    }

    Answer at(size_t index)
    {
        std::lock_guard lock(m_mutex);
        return m_answers.at(index);
    }

    size_t size()
    {
        std::lock_guard lock(m_mutex);
        return m_answers.size();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Answer> m_answers;
    std::vector<std::string> m_order;
};

class CommandTableTest : public testing::Test {
protected:
    Runtime m_runtime { 4, 2 };
    CommandTable m_table { m_runtime };
    Answers m_answers;
};

} // namespace

TEST_F(CommandTableTest, UnknownCommandIsRejectedNamingIt)
{
    m_table.add("stop_imap_idle", CommandMode::Sync, [](CommandArgs const&, Responder r) { r.resolve(nullptr); });
    for (auto const* name : { "no_such_command", "STOP_IMAP_IDLE", "stop_imap_idle " }) {
        Answers answers;
        m_table.dispatch(name, json::object(), answers.responder_for(name));
        ASSERT_EQ(answers.size(), 1u) << name;
        EXPECT_FALSE(answers.at(0).ok);
        ASSERT_TRUE(answers.at(0).value.is_string());
        EXPECT_NE(answers.at(0).value.get<std::string>().find(std::string("`") + name + "`"), std::string::npos)
            << answers.at(0).value;
    }
}

TEST_F(CommandTableTest, SynchronousCommandAnswersBeforeDispatchReturnsOnTheCallingThread)
{
    std::thread::id ran_on;
    m_table.add("get_client_id", CommandMode::Sync, [&](CommandArgs const&, Responder r) {
        ran_on = std::this_thread::get_id();
        r.resolve("client-id");
    });
    m_table.dispatch("get_client_id", json::object(), m_answers.responder_for("sync"));
    ASSERT_EQ(m_answers.size(), 1u);
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_TRUE(m_answers.at(0).ok);
    EXPECT_EQ(m_answers.at(0).value, "client-id");
}

TEST_F(CommandTableTest, AsynchronousCommandRunsOffTheCallingThread)
{
    std::promise<std::thread::id> ran_on;
    m_table.add("is_authenticated", CommandMode::Async, [&](CommandArgs const&, Responder r) {
        ran_on.set_value(std::this_thread::get_id());
        r.resolve(false);
    });
    m_table.dispatch("is_authenticated", json::object(), m_answers.responder_for("async"));
    ASSERT_TRUE(m_answers.wait_for(1));
    EXPECT_NE(ran_on.get_future().get(), std::this_thread::get_id());
    EXPECT_EQ(m_answers.at(0).value, false);
}

// The first call cannot finish before the second has answered, so answers
// arrive in completion order, not in the order the calls were sent.
TEST_F(CommandTableTest, AsynchronousCallsAnswerInCompletionOrder)
{
    std::promise<void> second_answered;
    auto second_done = second_answered.get_future().share();
    m_table.add("get_access_token", CommandMode::Async, [&, second_done](CommandArgs const& args, Responder r) {
        auto which = args.require_string("get_access_token", "which").release_value();
        if (which == "first") {
            second_done.wait_for(std::chrono::seconds(10));
            r.resolve("token-1");
        } else {
            r.resolve("token-2");
        }
    });
    m_table.dispatch("get_access_token", { { "which", "first" } }, m_answers.responder_for("first"));
    m_table.dispatch("get_access_token", { { "which", "second" } },
        Responder([&, inner = m_answers.responder_for("second")](bool ok, json value) mutable {
            if (ok)
                inner.resolve(value);
            second_answered.set_value();
        }));
    ASSERT_TRUE(m_answers.wait_for(2));
    EXPECT_EQ(m_answers.order(), (std::vector<std::string> { "second", "first" }));
}

struct ArgumentCase {
    char const* name;
    json args;
    char const* expected_fragment; // empty: the body runs
};

class ArgumentExtraction : public testing::TestWithParam<ArgumentCase> { };

TEST_P(ArgumentExtraction, RejectsBeforeTheBodyRuns)
{
    auto const& [name, args, fragment] = GetParam();
    Runtime runtime { 2, 1 };
    CommandTable table(runtime);
    std::atomic<bool> body_ran { false };
    table.add("start_imap_idle", CommandMode::Async, [&](CommandArgs const& call, Responder r) {
        r.answer([&]() -> Result<json> {
            auto email = TRY(call.require_string("start_imap_idle", "email"));
            body_ran = true;
            return json(email);
        }());
    });
    Answers answers;
    table.dispatch("start_imap_idle", args, answers.responder_for(name));
    ASSERT_TRUE(answers.wait_for(1));
    auto answer = answers.at(0);
    if (std::string(fragment).empty()) {
        EXPECT_TRUE(answer.ok) << answer.value;
        EXPECT_TRUE(body_ran);
        return;
    }
    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(body_ran);
    ASSERT_TRUE(answer.value.is_string());
    auto text = answer.value.get<std::string>();
    EXPECT_NE(text.find("`start_imap_idle`"), std::string::npos) << text;
    EXPECT_NE(text.find("`email`"), std::string::npos) << text;
    EXPECT_NE(text.find(fragment), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentExtraction,
    testing::Values(ArgumentCase { "missing", json::object(), "missing" },
        ArgumentCase { "number", { { "email", 42 } }, "string" },
        ArgumentCase { "null", { { "email", nullptr } }, "string" },
        ArgumentCase { "array", { { "email", json::array({ "a@example.com" }) } }, "string" },
        ArgumentCase { "not_an_object", json::array({ "a@example.com" }), "missing" },
        ArgumentCase { "omitted_object", json(), "missing" },
        ArgumentCase { "unknown_keys_ignored", { { "email", "a@example.com" }, { "extra", 1 } }, "" }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(CommandArgs, OptionalStringIsAbsentOrAString)
{
    CommandArgs none(json::object());
    auto absent = none.optional_string("open_url", "with");
    ASSERT_FALSE(absent.is_error());
    EXPECT_FALSE(absent.value().has_value());

    CommandArgs given(json { { "with", "firefox-esr" } });
    EXPECT_EQ(given.optional_string("open_url", "with").value(), std::optional<std::string>("firefox-esr"));

    CommandArgs wrong(json { { "with", true } });
    auto error = wrong.optional_string("open_url", "with");
    ASSERT_TRUE(error.is_error());
    EXPECT_NE(error.error().message.find("`with`"), std::string::npos);
    EXPECT_NE(error.error().message.find("`open_url`"), std::string::npos);
}

TEST(CommandArgs, OptionalBoolIsAbsentOrABoolean)
{
    EXPECT_FALSE(CommandArgs(json::object()).optional_bool("mail_frame_policy", "remoteLoads").value().has_value());
    EXPECT_EQ(CommandArgs(json { { "remoteLoads", true } }).optional_bool("mail_frame_policy", "remoteLoads").value(),
        std::optional<bool>(true));
    auto error = CommandArgs(json { { "remoteLoads", "yes" } }).optional_bool("mail_frame_policy", "remoteLoads");
    ASSERT_TRUE(error.is_error());
    EXPECT_NE(error.error().message.find("`remoteLoads`"), std::string::npos);
    EXPECT_NE(error.error().message.find("expected a boolean"), std::string::npos);
}

TEST(ResponderTest, AnswersExactlyOnce)
{
    std::vector<Answer> answers;
    {
        Responder responder([&](bool ok, json value) { answers.push_back({ ok, std::move(value) }); });
        auto copy = responder;
        responder.resolve(1);
        copy.reject("late");
        responder.answer(Result<void> {});
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value, 1);
}

TEST(ResponderTest, ErrorTextsPassUnchanged)
{
    std::vector<Answer> answers;
    Responder responder([&](bool ok, json value) { answers.push_back({ ok, std::move(value) }); });
    responder.answer(Result<json>(make_error("Not authenticated")));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].value, "Not authenticated");
}

TEST(ResponderTest, DroppedWithoutAnAnswerRejects)
{
    std::vector<Answer> answers;
    {
        Responder responder([&](bool ok, json value) { answers.push_back({ ok, std::move(value) }); });
    }
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
}

TEST_F(CommandTableTest, AThrowingBodyBecomesTheCallsError)
{
    m_table.add("logout", CommandMode::Sync, [](CommandArgs const& args, Responder) {
        (void)args.raw().at("missing").get<int>(); // throws
    });
    m_table.dispatch("logout", json::object(), m_answers.responder_for("logout"));
    ASSERT_EQ(m_answers.size(), 1u);
    EXPECT_FALSE(m_answers.at(0).ok);
    EXPECT_NE(m_answers.at(0).value.get<std::string>().find("`logout`"), std::string::npos);
}

TEST(RuntimeTest, ABlockingJobDoesNotStopTheWorkers)
{
    Runtime runtime { 2, 1 };
    std::promise<void> release;
    auto released = release.get_future().share();
    std::promise<int> blocked_result;
    runtime.spawn([&] {
        auto result = runtime.run_blocking<int>([released]() -> Result<int> {
            released.wait();
            return 7;
        });
        blocked_result.set_value(result.value());
    });
    // Another task completes while the blocking job holds its pool thread.
    std::promise<void> other;
    runtime.spawn([&] { other.set_value(); });
    EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
    release.set_value();
    auto result = blocked_result.get_future();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(result.get(), 7);
}

namespace {

// Starts `count` tasks that each wait for the release; answers how many were
// running at once before it was given.
int tasks_running_before_release(Runtime& runtime, int count, int expected_running)
{
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0, finished = 0;
    std::promise<void> release;
    auto released = release.get_future().share();
    for (int i = 0; i < count; ++i) {
        runtime.spawn([&, released] {
            {
                std::lock_guard lock(mutex);
                ++running;
            }
            changed.notify_all();
            released.wait();
            std::lock_guard lock(mutex);
            ++finished;
            changed.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return running >= expected_running; });
    // Give any task beyond the bound a moment to (wrongly) start.
    changed.wait_for(lock, std::chrono::milliseconds(100), [&] { return running > expected_running; });
    int seen = running;
    lock.unlock();
    release.set_value();
    lock.lock();
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return finished == count; });
    EXPECT_EQ(finished, count);
    return seen;
}

} // namespace

TEST(RuntimeTest, TasksThatBlockDoNotHoldTheOthersBack)
{
    // A slow endpoint holding six token calls must leave room for a seventh.
    Runtime runtime { 2, 1 };
    EXPECT_EQ(tasks_running_before_release(runtime, 12, 12), 12);
    EXPECT_LE(runtime.worker_count(), 12u);
}

TEST(RuntimeTest, GrowthStopsAtTheBoundAndTheRestQueue)
{
    Runtime runtime { 1, 1, 3 };
    EXPECT_EQ(tasks_running_before_release(runtime, 8, 3), 3);
    EXPECT_EQ(runtime.worker_count(), 3u);
}
