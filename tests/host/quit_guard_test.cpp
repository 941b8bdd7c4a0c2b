// The quit guard: a quit while the page holds work waits for the page's
// release, bounded; with nothing held it is left to the caller at once.
#include "quit_guard.h"
#include "runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
    int shows = 0;
    QuitGuard guard;
    explicit Guarded(std::chrono::milliseconds bound = QuitGuard::default_bound)
        : guard(sink, [this] { ++quits; }, bound)
    {
        guard.on_call_off([this] { ++shows; });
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

TEST(QuitGuard, ACalledOffQuitShowsTheWindowAndALaterQuitAsksAgain)
{
    Guarded g(50ms);
    g.guard.hold();
    ASSERT_TRUE(g.guard.request_quit());
    ASSERT_FALSE(g.guard.call_off().is_error());
    EXPECT_EQ(g.shows, 1);
    EXPECT_FALSE(g.guard.waiting());
    EXPECT_TRUE(g.guard.held()) << "the page still holds its message";
    // The bound that was running is gone with the quit.
    EXPECT_FALSE(iterate_until([&] { return g.quits > 0; }, 200ms));

    EXPECT_TRUE(g.guard.request_quit()) << "a later close asks the page again, it does not end at once";
    EXPECT_EQ(g.quits, 0);
    EXPECT_EQ(g.sink.events.size(), 2u);
    g.guard.release();
    EXPECT_EQ(g.quits, 1);
}

TEST(QuitGuard, ThePageRenewsTheBoundWhileItWorksAndTheBoundEndsItOnceItStops)
{
    // The bound is far longer than the 100 ms between renewals, so a test
    // process held off the processor for a while on a busy machine is not
    // taken for a page that stopped renewing.
    Guarded g(1500ms);
    g.guard.hold();
    ASSERT_TRUE(g.guard.request_quit());
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(iterate_until([&] { return g.quits > 0; }, 100ms));
        ASSERT_FALSE(g.guard.extend().is_error());
    }
    EXPECT_EQ(g.quits, 0) << "2 s of work renewed every 100 ms outlives the 1.5 s bound";
    EXPECT_TRUE(iterate_until([&] { return g.quits > 0; }, 10s)) << "a page that stops renewing is ended";
}

TEST(QuitGuard, RenewingOrCallingOffWithoutAWaitingQuitIsAnError)
{
    struct Case {
        char const* name;
        std::function<void(Guarded&)> before;
    };
    std::vector<Case> cases {
        { "nothing held", [](Guarded&) {} },
        { "held, no quit asked", [](Guarded& g) { g.guard.hold(); } },
        { "quit already ended", [](Guarded& g) { g.guard.hold(); g.guard.request_quit(); g.guard.release(); } },
        { "quit already called off", [](Guarded& g) { g.guard.hold(); g.guard.request_quit(); (void)g.guard.call_off(); } },
    };
    for (auto const& c : cases) {
        Guarded fresh;
        c.before(fresh);
        int const shows = fresh.shows;
        auto extended = fresh.guard.extend();
        auto called_off = fresh.guard.call_off();
        ASSERT_TRUE(extended.is_error()) << c.name;
        ASSERT_TRUE(called_off.is_error()) << c.name;
        EXPECT_EQ(called_off.error().message, "no quit is waiting") << c.name;
        EXPECT_EQ(fresh.shows, shows) << c.name;
    }
}

TEST(QuitGuard, TellsOnceWhenTheHoldStartsAndOnceWhenItEnds)
{
    Guarded guarded;
    std::vector<bool> changes;
    guarded.guard.on_hold_changed([&](bool held) { changes.push_back(held); });
    guarded.guard.release();
    guarded.guard.hold();
    guarded.guard.hold();
    guarded.guard.release();
    guarded.guard.release();
    guarded.guard.hold();
    EXPECT_EQ(changes, (std::vector<bool> { true, false, true }));
    // The release that lets a waiting quit end the process lets the hold go first.
    EXPECT_TRUE(guarded.guard.request_quit());
    guarded.guard.release();
    EXPECT_EQ(changes, (std::vector<bool> { true, false, true, false }));
    EXPECT_EQ(guarded.quits, 1);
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

TEST(QuitCommands, ExtendAndResumeThroughTheTable)
{
    Runtime runtime;
    CommandTable table(runtime);
    Guarded g;
    register_quit_commands(table, g.guard);
    std::vector<std::pair<bool, nlohmann::json>> answers;
    auto responder = [&] { return Responder([&](bool ok, nlohmann::json value) { answers.emplace_back(ok, std::move(value)); }); };

    table.dispatch("resume_after_quit", nlohmann::json::object(), responder());
    table.dispatch("hold_quit", nlohmann::json::object(), responder());
    ASSERT_TRUE(g.guard.request_quit());
    table.dispatch("extend_quit_wait", nlohmann::json::object(), responder());
    table.dispatch("resume_after_quit", nlohmann::json::object(), responder());
    EXPECT_EQ(g.shows, 1);
    EXPECT_EQ(g.quits, 0);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], std::make_pair(false, nlohmann::json("no quit is waiting")));
    for (std::size_t i = 1; i < answers.size(); ++i)
        EXPECT_EQ(answers[i], std::make_pair(true, nlohmann::json(nullptr))) << i;
}
