// The bridge envelope: message kinds, malformed messages, unknown commands,
// subscription bookkeeping and the texts of replies and events.
#include "bridge_envelope.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <vector>

using namespace tarnwell;
using nlohmann::json;

namespace {

struct Bridge {
    Bridge()
    {
        table.add("echo", CommandMode::Sync, [](CommandArgs const& args, Responder responder) {
            responder.resolve(args.raw());
        });
        table.add("fail", CommandMode::Sync, [](CommandArgs const&, Responder responder) { responder.reject("it failed"); });
        table.add("later", CommandMode::Async, [](CommandArgs const&, Responder responder) { responder.resolve("done"); });
    }

    // Sends one message and waits (bounded) for its single reply.
    json send(std::optional<std::string> text)
    {
        auto answered = std::make_shared<std::promise<std::string>>();
        auto future = answered->get_future();
        endpoint.receive(text, [answered](std::string envelope) { answered->set_value(std::move(envelope)); });
        if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
            return "no reply";
        return json::parse(future.get());
    }

    Runtime runtime;
    CommandTable table { runtime };
    BridgeEndpoint endpoint { table };
};

struct MessageCase {
    char const* name;
    std::optional<std::string> text;
    json reply;
};

class BridgeMessages : public ::testing::TestWithParam<MessageCase> { };

TEST_P(BridgeMessages, AnswerOnceWithTheCallsId)
{
    Bridge bridge;
    EXPECT_EQ(bridge.send(GetParam().text), GetParam().reply);
}

json reply(json id, bool ok, json value) { return { { "id", id }, { "ok", ok }, { "value", value } }; }

INSTANTIATE_TEST_SUITE_P(Envelope, BridgeMessages,
    ::testing::Values(
        MessageCase { "not_a_string", std::nullopt, reply(nullptr, false, "bridge refused: malformed message") },
        MessageCase { "not_json", "{kind: invoke", reply(nullptr, false, "bridge refused: malformed message") },
        MessageCase { "an_array", R"([1, 2])", reply(nullptr, false, "bridge refused: malformed message") },
        MessageCase { "no_kind", R"({"id": 1})", reply(1, false, "bridge refused: malformed message") },
        MessageCase { "kind_not_a_string", R"({"id": 2, "kind": 7})", reply(2, false, "bridge refused: malformed message") },
        MessageCase { "unknown_kind", R"({"id": 3, "kind": "shout"})",
            reply(3, false, "bridge refused: unknown message kind `shout`") },
        MessageCase { "invoke_without_command", R"({"id": 4, "kind": "invoke"})",
            reply(4, false, "bridge refused: a call names no command") },
        MessageCase { "command_not_a_string", R"({"id": 5, "kind": "invoke", "cmd": ["echo"]})",
            reply(5, false, "bridge refused: a call names no command") },
        MessageCase { "unknown_command", R"({"id": 6, "kind": "invoke", "cmd": "Echo"})",
            reply(6, false, "unknown command `Echo`") },
        MessageCase { "invoke_resolves", R"({"id": "a:1", "kind": "invoke", "cmd": "echo", "args": {"x": 1}})",
            reply("a:1", true, { { "x", 1 } }) },
        MessageCase { "args_default_to_an_object", R"({"id": 7, "kind": "invoke", "cmd": "echo"})",
            reply(7, true, json::object()) },
        MessageCase { "invoke_rejects", R"({"id": 8, "kind": "invoke", "cmd": "fail"})", reply(8, false, "it failed") },
        MessageCase { "asynchronous_command", R"({"id": 9, "kind": "invoke", "cmd": "later"})", reply(9, true, "done") },
        MessageCase { "call_without_id", R"({"kind": "invoke", "cmd": "fail"})", reply(nullptr, false, "it failed") },
        MessageCase { "listen", R"({"id": 10, "kind": "listen", "event": "mail-changed", "subscription": 1})",
            reply(10, true, nullptr) },
        MessageCase { "unlisten_unknown", R"({"id": 11, "kind": "unlisten", "event": "auth-complete", "subscription": 4})",
            reply(11, true, nullptr) },
        MessageCase { "listen_bad_event_name", R"({"id": 12, "kind": "listen", "event": "mail changed", "subscription": 1})",
            reply(12, false, "bridge refused: invalid listen message") },
        MessageCase { "listen_empty_event_name", R"({"id": 13, "kind": "listen", "event": "", "subscription": 1})",
            reply(13, false, "bridge refused: invalid listen message") },
        MessageCase { "listen_without_subscription", R"({"id": 14, "kind": "listen", "event": "mail-changed"})",
            reply(14, false, "bridge refused: invalid listen message") },
        MessageCase { "subscription_not_an_integer",
            R"({"id": 15, "kind": "unlisten", "event": "mail-changed", "subscription": 1.5})",
            reply(15, false, "bridge refused: invalid unlisten message") },
        MessageCase { "event_not_a_string", R"({"id": 16, "kind": "listen", "event": 3, "subscription": 1})",
            reply(16, false, "bridge refused: invalid listen message") }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(BridgeEndpoint, RefusalKeepsTheCallsIdAndRunsNothing)
{
    Bridge bridge;
    bool ran = false;
    bridge.table.add("mark", CommandMode::Sync, [&](CommandArgs const&, Responder responder) {
        ran = true;
        responder.resolve(nullptr);
    });
    std::string envelope;
    BridgeEndpoint::refuse(R"({"id": 5, "kind": "invoke", "cmd": "mark"})", "not the app's page",
        [&](std::string text) { envelope = std::move(text); });
    EXPECT_FALSE(ran);
    EXPECT_EQ(json::parse(envelope), reply(5, false, "bridge refused: not the app's page"));
}

struct SubscriptionCase {
    char const* name;
    std::vector<std::string> messages; // kind:event:subscription
    std::vector<std::string> listened;
    std::vector<std::string> not_listened;
};

class BridgeSubscriptionBookkeeping : public ::testing::TestWithParam<SubscriptionCase> { };

TEST_P(BridgeSubscriptionBookkeeping, FollowsListenAndUnlisten)
{
    Bridge bridge;
    for (auto const& message : GetParam().messages) {
        auto first = message.find(':');
        auto last = message.rfind(':');
        json call = {
            { "id", 1 },
            { "kind", message.substr(0, first) },
            { "event", message.substr(first + 1, last - first - 1) },
            { "subscription", std::stoll(message.substr(last + 1)) },
        };
        ASSERT_EQ(bridge.send(call.dump())["ok"], true) << message;
    }
    for (auto const& event : GetParam().listened)
        EXPECT_TRUE(bridge.endpoint.subscriptions().has_listener(event)) << event;
    for (auto const& event : GetParam().not_listened)
        EXPECT_FALSE(bridge.endpoint.subscriptions().has_listener(event)) << event;
}

INSTANTIATE_TEST_SUITE_P(Envelope, BridgeSubscriptionBookkeeping,
    ::testing::Values(
        SubscriptionCase { "none", {}, {}, { "mail-changed" } },
        SubscriptionCase { "one_listen", { "listen:mail-changed:1" }, { "mail-changed" }, { "auth-complete" } },
        SubscriptionCase { "listen_then_unlisten", { "listen:mail-changed:1", "unlisten:mail-changed:1" }, {},
            { "mail-changed" } },
        SubscriptionCase { "two_listeners_one_left",
            { "listen:mail-changed:1", "listen:mail-changed:2", "unlisten:mail-changed:1" }, { "mail-changed" }, {} },
        SubscriptionCase { "unlisten_other_id", { "listen:mail-changed:1", "unlisten:mail-changed:2" },
            { "mail-changed" }, {} },
        SubscriptionCase { "unlisten_other_event", { "listen:mail-changed:1", "unlisten:auth-complete:1" },
            { "mail-changed" }, { "auth-complete" } },
        SubscriptionCase { "same_id_twice_one_unlisten",
            { "listen:mail-changed:1", "listen:mail-changed:1", "unlisten:mail-changed:1" }, {}, { "mail-changed" } },
        SubscriptionCase { "names_are_exact", { "listen:mail-changed:1" }, {}, { "Mail-changed", "mail-changed:" } }),
    [](auto const& info) { return std::string(info.param.name); });

TEST(BridgeSubscriptions, ClearForgetsEveryListener)
{
    BridgeSubscriptions subscriptions;
    subscriptions.listen("mail-changed", 1);
    subscriptions.listen("auth-complete", 2);
    subscriptions.clear();
    EXPECT_FALSE(subscriptions.has_listener("mail-changed"));
    EXPECT_FALSE(subscriptions.has_listener("auth-complete"));
}

TEST(BridgeEventNames, LettersDigitsAndFourMarks)
{
    for (auto name : { "mail-changed", "auth-complete", "a/b:c_d", "X9" })
        EXPECT_TRUE(is_valid_event_name(name)) << name;
    for (auto name : { "", "mail changed", "mail.changed", "ünïcode", "a\nb", "<script>" })
        EXPECT_FALSE(is_valid_event_name(name)) << name;
}

TEST(BridgeEventEnvelope, RecordOfNameAndPayload)
{
    auto record = event_envelope("mail-changed", { { "n", 1 } });
    ASSERT_TRUE(record);
    EXPECT_EQ(json::parse(*record), (json { { "event", "mail-changed" }, { "payload", { { "n", 1 } } } }));
    EXPECT_FALSE(event_envelope("bad name", nullptr));
}

TEST(BridgeEventEnvelope, InvalidUtf8IsReplacedNotThrown)
{
    auto text = reply_envelope(1, false, std::string("peer said \xff\xfe"));
    auto parsed = json::parse(text);
    EXPECT_EQ(parsed["value"], "peer said \xEF\xBF\xBD\xEF\xBF\xBD");
}

} // namespace
