/*
 * Checks that the boot-clock sleeper waits its whole duration and returns true, returns at once
 * for zero or negative durations, and returns false at once on a stop request, even one already
 * made.
 */
#include "BootClockSleeper.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <time.h>

namespace orbisel::devicebridge {
namespace {

using namespace std::chrono_literals;

// Reads CLOCK_BOOTTIME, which keeps counting through suspend, so elapsed time is measured the way
// the sleeper must count it.
double bootSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

TEST(BootClockSleeperTest, SleepsTheWholeDurationOnTheBootClock) {
    BootClockSleeper sleeper;
    const double start = bootSeconds();
    EXPECT_TRUE(sleeper.sleep(Seconds(0.05), {}));
    EXPECT_GE(bootSeconds() - start, 0.05);
    EXPECT_TRUE(sleeper.sleep(Seconds(0), {}));
    EXPECT_TRUE(sleeper.sleep(Seconds(-1), {}));
}

TEST(BootClockSleeperTest, StopEndsASleepAtOnce) {
    BootClockSleeper sleeper;
    std::stop_source already;
    already.request_stop();
    EXPECT_FALSE(sleeper.sleep(Seconds(3600), already.get_token()));

    std::stop_source stop;
    auto slept = std::async(std::launch::async, [&] { return sleeper.sleep(Seconds(3600), stop.get_token()); });
    // The 50 ms timeout shows the sleep is still running before the stop is requested.
    EXPECT_EQ(slept.wait_for(50ms), std::future_status::timeout);
    stop.request_stop();
    ASSERT_EQ(slept.wait_for(10s), std::future_status::ready) << "the stop request did not end the sleep";
    EXPECT_FALSE(slept.get());
}

}  // namespace
}  // namespace orbisel::devicebridge
