// The quit guard: a quit while the page holds work waits for the page's
// release, bounded; with nothing held it is left to the caller at once.
#include "quit_guard.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using namespace tarnwell;
using namespace std::chrono_literals;

namespace {

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view name, nlohmann::json payload) override { events.emplace_back(name, std::move(payload)); }
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

// Runs the default main context until `done` or the deadline; true when done.
template<typename Done>
bool iterate_until(Done done, std::chrono::milliseconds deadline)
{
    auto const end = std::chrono::steady_clock::now() + deadline;
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

struct Guarded {
    RecordingSink sink;
    int quits = 0;
    QuitGuard guard;
    explicit Guarded(std::chrono::milliseconds bound = QuitGuard::default_bound)
        : guard(sink, [this] { ++quits; }, bound)
    {
    }
};

} // namespace

TEST(QuitGuard, LeavesTheQuitToTheCallerWhenNothingIsHeld)
{
    Guarded g;
    EXPECT_FALSE(g.guard.request_quit());
    g.guard.hold();
    g.guard.release();
    EXPECT_FALSE(g.guard.request_quit());
    EXPECT_EQ(g.quits, 0);
    EXPECT_TRUE(g.sink.events.empty());
}

TEST(QuitGuard, WaitsForTheReleaseAndTellsThePageOnce)
{
    Guarded g;
    g.guard.hold();
    EXPECT_TRUE(g.guard.request_quit());
    ASSERT_EQ(g.sink.events.size(), 1u);
    EXPECT_EQ(g.sink.events[0], std::make_pair(std::string("quit-requested"), nlohmann::json(nullptr)));
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(g.quits, 0) << "still waiting for the page";
    g.guard.release();
    EXPECT_EQ(g.quits, 1);
    g.guard.release();
    EXPECT_EQ(g.quits, 1) << "the process ends once";
}

TEST(QuitGuard, EndsTheProcessAtTheBoundWhenThePageNeverReleases)
{
    Guarded g(50ms);
    g.guard.hold();
    ASSERT_TRUE(g.guard.request_quit());
    EXPECT_EQ(g.quits, 0);
    EXPECT_TRUE(iterate_until([&] { return g.quits > 0; }, 10s));
    g.guard.release();
    EXPECT_EQ(g.quits, 1);
}

TEST(QuitGuard, ASecondQuitWhileWaitingEndsAtOnce)
{
    Guarded g;
    g.guard.hold();
    ASSERT_TRUE(g.guard.request_quit());
    EXPECT_TRUE(g.guard.request_quit());
    EXPECT_EQ(g.quits, 1);
    EXPECT_EQ(g.sink.events.size(), 1u);
}

TEST(QuitGuard, TheDefaultBoundIsTenSeconds)
{
    EXPECT_EQ(QuitGuard::default_bound, 10s);
}

TEST(QuitCommands, HoldAndReleaseThroughTheTable)
{
    Runtime runtime;
    CommandTable table(runtime);
    Guarded g;
    register_quit_commands(table, g.guard);
    std::vector<bool> answers;
    auto responder = [&] { return Responder([&](bool ok, nlohmann::json value) { answers.push_back(ok && value.is_null()); }); };

    table.dispatch("hold_quit", nlohmann::json::object(), responder());
    EXPECT_TRUE(g.guard.held());
    ASSERT_TRUE(g.guard.request_quit());
    table.dispatch("release_quit", nlohmann::json::object(), responder());
    EXPECT_FALSE(g.guard.held());
    EXPECT_EQ(g.quits, 1);
    EXPECT_EQ(answers, (std::vector<bool> { true, true }));
}
