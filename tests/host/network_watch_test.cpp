// Network availability reports become "network-changed" events only when the
// availability changes; the watch follows GIO's default monitor.
#include "network_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace tarnwell;

namespace {

class RecordingSink final : public EventSink {
public:
    void emit(std::string_view name, nlohmann::json payload) override { events.emplace_back(name, std::move(payload)); }
    std::vector<std::pair<std::string, nlohmann::json>> events;
};

} // namespace

TEST(AvailabilityChanges, AnnouncesTheFirstReportAndThenOnlyChanges)
{
    AvailabilityChanges changes;
    struct Step {
        bool available;
        std::optional<bool> announced;
    };
    for (auto const& [available, announced] : std::vector<Step> {
             { true, true }, { true, std::nullopt }, { false, false }, { false, std::nullopt }, { true, true } })
        EXPECT_EQ(changes.report(available), announced) << available;
}

TEST(NetworkWatch, EmitsWhenTheMonitorReportsAChangeOfAvailability)
{
    RecordingSink sink;
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    bool const at_start = g_network_monitor_get_network_available(monitor);
    {
        NetworkWatch watch(sink);
        g_signal_emit_by_name(monitor, "network-changed", at_start ? TRUE : FALSE);
        EXPECT_TRUE(sink.events.empty()) << "the state at start is no news";
        g_signal_emit_by_name(monitor, "network-changed", at_start ? FALSE : TRUE);
        g_signal_emit_by_name(monitor, "network-changed", at_start ? FALSE : TRUE);
        g_signal_emit_by_name(monitor, "network-changed", at_start ? TRUE : FALSE);
    }
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0], std::make_pair(std::string("network-changed"), nlohmann::json(!at_start)));
    EXPECT_EQ(sink.events[1], std::make_pair(std::string("network-changed"), nlohmann::json(at_start)));

    // Gone with the watch: the monitor's later reports reach nobody.
    g_signal_emit_by_name(monitor, "network-changed", at_start ? FALSE : TRUE);
    EXPECT_EQ(sink.events.size(), 2u);
}

TEST(NetworkWatch, PassesEveryReportOnAlsoWhenTheAvailabilityStaysTheSame)
{
    RecordingSink sink;
    std::vector<bool> reports;
    GNetworkMonitor* monitor = g_network_monitor_get_default();
    {
        NetworkWatch watch(sink, [&](bool available) { reports.push_back(available); });
        // Routes changed twice (another Wi-Fi), then the network went.
        g_signal_emit_by_name(monitor, "network-changed", TRUE);
        g_signal_emit_by_name(monitor, "network-changed", TRUE);
        g_signal_emit_by_name(monitor, "network-changed", FALSE);
    }
    EXPECT_EQ(reports, (std::vector<bool> { true, true, false }));
    g_signal_emit_by_name(monitor, "network-changed", TRUE);
    EXPECT_EQ(reports.size(), 3u);
}
