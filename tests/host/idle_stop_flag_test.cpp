// The stop flag's waits for the network: what a report says counts whether it
// came before the wait or during it.
#include "idle_stop_flag.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;
using tarnwell::IdleStopFlag;

TEST(IdleStopFlag, AWaitForTheNetworkEndsOnTheFlagsStateNotOnReportsAfterIt)
{
    // The network came back between the watcher's check and its wait: no wait at all.
    IdleStopFlag back;
    back.network_changed(false);
    back.network_changed(true);
    EXPECT_EQ(back.wait_for_network(60s), IdleStopFlag::Woken::NetworkChanged);

    IdleStopFlag away;
    away.network_changed(false);
    EXPECT_EQ(away.wait_for_network(10ms), IdleStopFlag::Woken::TimedOut);
    std::thread report([&] {
        std::this_thread::sleep_for(20ms);
        away.network_changed(false);
        away.network_changed(true);
    });
    EXPECT_EQ(away.wait_for_network(60s), IdleStopFlag::Woken::NetworkChanged);
    report.join();

    IdleStopFlag stopped;
    stopped.network_changed(false);
    stopped.set();
    EXPECT_EQ(stopped.wait_for_network(60s), IdleStopFlag::Woken::Stopped);
}
